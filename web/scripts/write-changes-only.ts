// A build that changes nothing leaves the output folder as it was. The native build embeds
// dist/ and rebuilds whenever a file there is newer than what it made, so a page build that
// rewrote every file would relink the program at every start. Vite writes into a staging
// folder instead; this plugin then brings dist/ in line with it: a file whose bytes differ is
// replaced (through a temporary renamed over it, so a reader never sees half of it), a file the
// build no longer makes is removed, and every other file is left untouched, its time included.
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

// What lies below `folder`, as paths relative to it: everything but folders (files, and any link)
// and the folders, deepest first; nothing when it doesn't exist.
function walk(folder: string): { files: string[]; folders: string[] } {
  const files: string[] = [];
  const folders: string[] = [];
  const visit = (relative: string): void => {
    for (const entry of fs.readdirSync(path.join(folder, relative), { withFileTypes: true })) {
      const below = path.join(relative, entry.name);
      if (entry.isDirectory()) {
        visit(below);
        folders.push(below);
      } else {
        files.push(below);
      }
    }
  };
  if (fs.existsSync(folder)) visit('');
  return { files, folders };
}

function sameBytes(file: string, bytes: Buffer): boolean {
  try {
    const stat = fs.lstatSync(file);
    return stat.isFile() && stat.size === bytes.length && fs.readFileSync(file).equals(bytes);
  } catch {
    return false;
  }
}

function replaceFile(file: string, bytes: Buffer): void {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const temporary = `${file}.${randomBytes(6).toString('hex')}.tmp`;
  try {
    fs.writeFileSync(temporary, bytes, { flag: 'wx' });
    fs.renameSync(temporary, file);
  } finally {
    fs.rmSync(temporary, { force: true });
  }
}

// Makes `target` hold exactly what `staging` holds, touching only what differs.
export function syncFolder(staging: string, target: string): void {
  const made = new Set(walk(staging).files);
  fs.mkdirSync(target, { recursive: true });
  for (const relative of made) {
    const bytes = fs.readFileSync(path.join(staging, relative));
    const file = path.join(target, relative);
    if (!sameBytes(file, bytes)) {
      // A folder or a link where a file belongs goes first; a file is replaced by the rename.
      if (fs.existsSync(file) && !fs.lstatSync(file).isFile()) fs.rmSync(file, { recursive: true });
      replaceFile(file, bytes);
    }
  }
  const present = walk(target);
  for (const relative of present.files) {
    if (!made.has(relative)) fs.rmSync(path.join(target, relative));
  }
  // Folders come deepest first, so one emptied above is seen empty in its turn.
  for (const relative of present.folders) {
    const folder = path.join(target, relative);
    if (fs.readdirSync(folder).length === 0) fs.rmdirSync(folder);
  }
}

// Vite builds into `staging` (its build.outDir); once it has written the whole page, `target` is
// synced with it and the staging folder removed. A build that fails never gets there, so dist/
// keeps the last page that built.
export function writeChangesOnly(staging: string, target: string): Plugin {
  return {
    name: 'halvane-write-changes-only',
    apply: 'build',
    writeBundle() {
      syncFolder(staging, target);
      fs.rmSync(staging, { recursive: true, force: true });
    },
  };
}
