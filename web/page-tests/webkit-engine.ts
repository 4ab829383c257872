// WebKitGTK 4.1 as the program ships it, driven through Debian's WebKitWebDriver, which starts
// the library's MiniBrowser in automation mode (an ephemeral store) for the run's one session.
// Everything runs on an X server of its own (Xvfb, display chosen by the server) with a private
// home and runtime folder, and the driver listens on loopback only. stop() ends the session and
// every process it started, and removes the folder.

import { type ChildProcess, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { driverReady, WebDriverSession } from './webdriver';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const DRIVER = '/usr/bin/WebKitWebDriver';
const START_TIMEOUT_MS = 15000;

export interface WebKitEngine {
  driverUrl: string;
  sessionId: string;
  stop(): Promise<void>;
}

export const VIEW = { width: 480, height: 680 };

function freeLoopbackPort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      probe.close(() => resolve(port));
    });
  });
}

// Xvfb writes the display number it picked to the descriptor named by -displayfd.
function startXvfb(): Promise<{ process: ChildProcess; display: string }> {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let errors = '';
  xvfb.stderr?.on('data', (chunk: Buffer) => (errors += chunk.toString()));
  return new Promise((resolve, reject) => {
    let written = '';
    const timer = setTimeout(() => fail(new Error(`Xvfb gave no display within ${START_TIMEOUT_MS} ms: ${errors}`)), START_TIMEOUT_MS);
    const fail = (error: Error): void => {
      clearTimeout(timer);
      stopProcess(xvfb).finally(() => reject(error));
    };
    xvfb.once('error', fail);
    xvfb.once('exit', (code) => fail(new Error(`Xvfb ended with ${code}: ${errors}`)));
    const fd3 = xvfb.stdio[3] as NodeJS.ReadableStream;
    fd3.on('data', (chunk: Buffer) => {
      written += chunk.toString();
      if (!written.includes('\n')) return;
      clearTimeout(timer);
      xvfb.removeAllListeners('exit');
      resolve({ process: xvfb, display: `:${written.trim()}` });
    });
  });
}

// Ends a process started in a group of its own, and everything it started in that group.
async function stopProcess(child: ChildProcess): Promise<void> {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const signal = (name: NodeJS.Signals): void => {
    try {
      process.kill(-(child.pid as number), name);
    } catch {
      // Already gone.
    }
  };
  signal('SIGTERM');
  const timer = setTimeout(() => signal('SIGKILL'), 3000);
  await exited;
  clearTimeout(timer);
}

export async function startWebKit(): Promise<WebKitEngine> {
  const home = mkdtempSync(join(tmpdir(), 'halvane-webkit-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  // What to end, the last started first.
  const started: Array<{ stop(): Promise<void> }> = [];
  const groups: number[] = [];
  // Should the run end without its teardown (a test runner stopped by a signal), nothing stays.
  const onExit = (): void => {
    for (const group of groups) {
      try {
        process.kill(-group, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
    rmSync(home, { recursive: true, force: true });
  };
  process.once('exit', onExit);
  const stop = async (): Promise<void> => {
    for (const item of started.reverse()) await item.stop().catch(() => undefined);
    rmSync(home, { recursive: true, force: true });
    process.removeListener('exit', onExit);
  };
  try {
    const xvfb = await startXvfb();
    started.push({ stop: () => stopProcess(xvfb.process) });
    if (xvfb.process.pid !== undefined) groups.push(xvfb.process.pid);
    const port = await freeLoopbackPort();
    // Nothing of the caller's session leaks in: no display, bus or settings but these.
    const env: NodeJS.ProcessEnv = {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_DATA_HOME: join(home, 'data'),
      DISPLAY: xvfb.display,
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      LANG: 'C.UTF-8',
    };
    const driver = spawn(DRIVER, [`--port=${port}`, '--host=local'], { env, stdio: 'ignore', detached: true });
    started.push({ stop: () => stopProcess(driver) });
    if (driver.pid !== undefined) groups.push(driver.pid);
    const driverUrl = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + START_TIMEOUT_MS;
    while (!(await driverReady(driverUrl))) {
      if (driver.exitCode !== null || Date.now() > deadline) throw new Error('WebKitWebDriver did not start');
      await new Promise((wait) => setTimeout(wait, 100));
    }
    const session = await WebDriverSession.create(driverUrl, {
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
    });
    started.push({ stop: () => session.delete() });
    await session.setTimeouts({ script: 60000 });
    // The browser's own bar sits above the view: the window is made that much taller.
    await session.setWindowRect(VIEW);
    const bar = (await session.executeAsync('arguments[0](window.outerHeight - window.innerHeight);', [])) as number;
    await session.setWindowRect({ width: VIEW.width, height: VIEW.height + bar });
    return { driverUrl, sessionId: session.id, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
