// Runs the built page in Debian's Chromium at the window's size, served from dist/ on a
// loopback port chosen at run time, with a fake bridge in place of the shell's.

import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { launchQuietChromium } from '../scripts/quiet-chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(here, '../../dist');
export const resultsDir = resolve(here, '../test-results');

// The policy the shell sends with the page, its script-src included.
export const PAGE_POLICY =
  "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; " +
  'connect-src ipc: http://**.**.**.**; script-src \'self\'';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

export async function serveDist(): Promise<PageServer> {
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    const relative = normalize(path === '/' ? '/index.html' : path).replace(/^[/\\]+/, '');
    const file = join(distDir, relative);
    if (!file.startsWith(distDir)) {
      response.writeHead(403).end();
      return;
    }
    let body: Buffer;
    try {
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    const type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'content-type': type, 'cache-control': 'no-store' };
    if (type.startsWith('text/html')) headers['content-security-policy'] = PAGE_POLICY;
    response.writeHead(200, headers).end(body);
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export type Reply =
  | { resolve: unknown }
  | { reject: string }
  | { pending: true }
  | { sequence: Reply[] };

export interface Session {
  page: Page;
  /** Requests the page tried to send anywhere but the test's own server. */
  outsideRequests: string[];
  /** Content-security-policy violations and script errors the page reported. */
  problems: string[];
  /** Alert, confirm and prompt boxes the page opened. */
  dialogs: string[];
  close(): Promise<void>;
}

const BRIDGE_SOURCE = readFileSync(join(here, 'fake-bridge.js'), 'utf8');

const PROBLEM_WATCH = `
  window.__problems = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__problems.push('policy: ' + event.violatedDirective + ' ' + event.blockedURI);
  });
  window.addEventListener('error', (event) => window.__problems.push('error: ' + event.message));
`;

/** Opens the page in a fresh browser profile, with the fake bridge answering `replies`. */
export async function openPage(
  server: PageServer,
  replies: Record<string, Reply>,
  options: { locale?: string } = {},
): Promise<Session> {
  const profile = mkdtempSync(join(tmpdir(), 'halvane-page-'));
  const context: BrowserContext = await launchQuietChromium(profile, { width: 480, height: 680 });
  const outsideRequests: string[] = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(`${server.origin}/`)) return route.continue();
    outsideRequests.push(url);
    return route.abort();
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const dialogs: string[] = [];
  page.on('dialog', (dialog) => {
    dialogs.push(`${dialog.type()}: ${dialog.message()}`);
    void dialog.dismiss();
  });
  const pageErrors: string[] = [];
  page.on('pageerror', (error) => pageErrors.push(`uncaught: ${error.message}`));

  if (options.locale) {
    await page.goto(`${server.origin}/`);
    await page.evaluate((locale) => localStorage.setItem('halvane-locale', locale), options.locale);
  }
  await page.addInitScript({
    content: `window.__fakeConfig = ${JSON.stringify({ replies })};\n${BRIDGE_SOURCE}\n${PROBLEM_WATCH}`,
  });
  await page.goto(`${server.origin}/`);
  // Start-up has subscribed once all three events have a listener.
  await page.waitForFunction(() => {
    const fake = (window as unknown as { __fake: { listening(event: string): number } }).__fake;
    return fake.listening('status-updated') > 0;
  });

  const problems = pageErrors;
  return {
    page,
    outsideRequests,
    get problems() {
      return problems;
    },
    dialogs,
    close: async () => {
      const reported = await page
        .evaluate(() => (window as unknown as { __problems: string[] }).__problems)
        .catch(() => [] as string[]);
      problems.push(...reported);
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Lets transitions and fades finish, then keeps a screenshot for review. */
export async function snapshot(page: Page, name: string): Promise<void> {
  mkdirSync(resultsDir, { recursive: true });
  await page.waitForTimeout(450);
  await page.screenshot({ path: join(resultsDir, `${name}.png`) });
}

export async function emit(page: Page, event: string, payload: unknown = null): Promise<void> {
  await page.evaluate(
    ([name, data]) => (window as unknown as { __fake: { emit(e: unknown, p: unknown) : void } }).__fake.emit(name, data),
    [event, payload] as const,
  );
}

export async function callsOf(page: Page, command: string): Promise<Array<Record<string, unknown>>> {
  return page.evaluate(
    (name) =>
      (window as unknown as { __fake: { calls: Array<{ command: string; args: Record<string, unknown> }> } }).__fake.calls
        .filter((call) => call.command === name)
        .map((call) => call.args),
    command,
  );
}

export function boxStatus(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    tor_bootstrap: 100,
    wifi_connected: true,
    wifi_ssid: 'Maison',
    bridges_count: 3,
    noise_active: true,
    jitter_active: true,
    led_color: 'green',
    uptime_seconds: 93784,
    setup_done: true,
    paused: false,
    local_ip: '192.168.100.2',
    pi_update_available: false,
    pi_update_version: null,
    ...overrides,
  };
}
