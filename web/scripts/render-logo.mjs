// Renders brand/logo.svg into the 1024 by 1024 PNG that the page uses as its icon and logo.
// Run by hand after changing the drawing: node scripts/render-logo.mjs
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchQuietChromium } from './quiet-chromium.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const svg = readFileSync(join(web, 'brand/logo.svg'), 'utf8');
const profile = mkdtempSync(join(tmpdir(), 'halvane-logo-'));
const context = await launchQuietChromium(profile, { width: 1024, height: 1024 });
try {
  const page = await context.newPage();
  await page.setContent(`<body style="margin:0;background:transparent">${svg}</body>`);
  const png = await page.locator('svg').screenshot({ omitBackground: true });
  writeFileSync(join(web, 'src/assets/favicon.png'), png);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
