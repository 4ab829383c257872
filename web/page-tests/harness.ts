// Runs the built page at the window's size, served from dist/ on a loopback port chosen at run
// time, with a fake bridge in place of the shell's: in Debian's Chromium, or, with
// PAGE_ENGINE=webkit, in WebKitGTK, the engine the program ships (see webkit-page.ts).

import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { inject } from 'vitest';
import { launchQuietChromium } from '../scripts/quiet-chromium.mjs';
import { WebDriverSession } from './webdriver';
import { VIEW } from './webkit-engine';
import { WebKitPage } from './webkit-page';

export type Engine = 'chromium' | 'webkit';
export const engine: Engine = process.env.PAGE_ENGINE === 'webkit' ? 'webkit' : 'chromium';

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(here, '../../dist');
export const resultsDir = resolve(here, engine === 'webkit' ? '../test-results/webkit' : '../test-results');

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
  /**
   * A script that every page served from now on runs before its own, as the shell's bridge is
   * given to the page (WebDriver has no such hook of its own); null for none.
   */
  setPrelude(script: string | null): void;
  close(): Promise<void>;
}

const PRELUDE_PATH = '/__page-test-prelude.js';
const BLANK_PATH = '/__page-test-blank';

export async function serveDist(): Promise<PageServer> {
  let prelude: string | null = null;
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    if (path === BLANK_PATH) {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      response.end('<!doctype html><title>blank</title>');
      return;
    }
    if (path === PRELUDE_PATH && prelude !== null) {
      response.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' });
      response.end(prelude);
      return;
    }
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
    if (type.startsWith('text/html')) {
      headers['content-security-policy'] = PAGE_POLICY;
      // A classic script at the top of the head runs before the page's deferred module.
      if (prelude !== null) body = Buffer.from(body.toString('utf8').replace('<head>', `<head><script src="${PRELUDE_PATH}"></script>`));
    }
    response.writeHead(200, headers).end(body);
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    setPrelude: (script) => {
      prelude = script;
    },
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

// WebKit's stand-in for Playwright's dialog events: the page's alert, confirm and prompt are
// noted and answered as a dismissed box would be.
const DIALOG_WATCH = `
  window.__dialogs = [];
  for (const [type, answer] of [['alert', undefined], ['confirm', false], ['prompt', null]]) {
    window[type] = (message) => {
      window.__dialogs.push(type + ': ' + (message === undefined ? '' : String(message)));
      return answer;
    };
  }
`;

/** Opens the page in a fresh browser profile, with the fake bridge answering `replies`. */
export async function openPage(
  server: PageServer,
  replies: Record<string, Reply>,
  options: { locale?: string } = {},
): Promise<Session> {
  if (engine === 'webkit') return openWebKitPage(server, replies, options);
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

// The run has one MiniBrowser (webkit-global.ts). Each page starts from a blank document of
// the test server's origin, with the origin's storage emptied and the pointer in the corner, as
// a fresh profile would; then the page is loaded with the fake bridge before its own script.
async function openWebKitPage(
  server: PageServer,
  replies: Record<string, Reply>,
  options: { locale?: string },
): Promise<Session> {
  const { driverUrl, sessionId } = inject('webkit');
  const driver = new WebDriverSession(driverUrl, sessionId);
  const dialogs: string[] = [];
  const wrapper = new WebKitPage(driver, (seen) => dialogs.push(...seen));
  const page = wrapper.asPage();
  const problems: string[] = [];
  const leave = async (): Promise<void> => {
    server.setPrelude(null);
    // Ends the page's timers and requests before the next test.
    await wrapper.goto('about:blank');
  };
  try {
    server.setPrelude(null);
    await wrapper.goto(`${server.origin}${BLANK_PATH}`);
    await page.evaluate((locale) => {
      localStorage.clear();
      sessionStorage.clear();
      if (locale) localStorage.setItem('halvane-locale', locale);
    }, options.locale ?? null);
    await driver.pointer([{ type: 'pointerMove', x: 0, y: 0, origin: 'viewport', duration: 0 }]);
    server.setPrelude(
      `window.__fakeConfig = ${JSON.stringify({ replies })};\n${BRIDGE_SOURCE}\n${PROBLEM_WATCH}\n${DIALOG_WATCH}`,
    );
    await wrapper.goto(`${server.origin}/`);
    const size = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
    if (JSON.stringify(size) !== JSON.stringify([VIEW.width, VIEW.height])) {
      throw new Error(`the WebKit view is ${String(size)}, not ${VIEW.width} by ${VIEW.height}`);
    }
    await page.waitForFunction(() => {
      const fake = (window as unknown as { __fake: { listening(event: string): number } }).__fake;
      return fake.listening('status-updated') > 0;
    });
  } catch (error) {
    await leave();
    throw error;
  }

  // Nothing can be intercepted here, so the page's own record of what it loaded tells where it
  // reached (the run's private network namespace keeps everything else out of reach anyway).
  const outsideRequests: string[] = [];
  return {
    page,
    outsideRequests,
    problems,
    dialogs,
    close: async () => {
      try {
        const seen = (await page.evaluate(() => ({
          problems: (window as unknown as { __problems?: string[] }).__problems ?? [],
          loaded: [location.href, ...performance.getEntriesByType('resource').map((entry) => entry.name)],
        }))) as { problems: string[]; loaded: string[] };
        problems.push(...seen.problems);
        outsideRequests.push(...seen.loaded.filter((url) => !url.startsWith(`${server.origin}/`)));
      } finally {
        await leave();
      }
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
