// The part of Playwright's Page and Locator that the page tests use, carried out in WebKitGTK
// through WebDriver, so that one test file runs in both engines. It follows Playwright's rules
// where a test could tell them apart: locators are found anew at each use and wait for their
// element; a click or hover waits until the element is visible, enabled (a click), still and
// the one that the pointer would hit, then moves a real pointer to the middle of it; a locator
// that matches more than one element is refused unless first() or nth() picked one. Anything
// else fails at once with the name of the missing member.

import { writeFileSync } from 'node:fs';
import type { Locator, Page } from 'playwright-core';
import { WebDriverSession, type KeyAction } from './webdriver';

const DEFAULT_TIMEOUT_MS = 30000;

// In-page helpers, put before every script: `target` finds a locator's element and `visible`
// and `ready` judge it as Playwright would (opacity does not count; a box and a visibility do).
const HELPERS = String.raw`
const __find = (selector, index, strict) => {
  const all = document.querySelectorAll(selector);
  if (index === null) {
    if (strict && all.length > 1) throw new Error('strict mode violation: ' + selector + ' matches ' + all.length + ' elements');
    return all[0] || null;
  }
  return (index < 0 ? all[all.length + index] : all[index]) || null;
};
const __visible = (el) => {
  if (!el || !el.isConnected) return false;
  const box = el.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== 'hidden';
};
const __frame = () => new Promise((next) => requestAnimationFrame(() => next()));
const __sleep = (ms) => new Promise((next) => setTimeout(next, ms));
const __poll = async (deadline, what, check) => {
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await __sleep(20);
  }
};
const __drain = () => { const seen = window.__dialogs || []; window.__dialogs = []; return seen; };
`;

interface Target {
  selector: string;
  index: number | null;
}

// Playwright's key names as WebDriver's key values.
const KEYS: Record<string, string> = {
  Enter: '\uE007',
  Tab: '\uE004',
  Escape: '\uE00C',
  Backspace: '\uE003',
  Delete: '\uE017',
  Space: ' ',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Meta: '\uE03D',
  F12: '\uE03C',
};

function keyValue(name: string): string {
  const value = KEYS[name] ?? (name.length === 1 ? name : undefined);
  if (value === undefined) throw new Error(`the WebKit page tests know no key ${name}`);
  return value;
}

function unsupported<T extends object>(what: string, known: T): T {
  return new Proxy(known, {
    get(target, property, receiver) {
      if (property in target || typeof property === 'symbol') return Reflect.get(target, property, receiver);
      if (property === 'then') return undefined;
      throw new Error(`${what}.${String(property)} is not available in the WebKit page tests`);
    },
  });
}

function source(fn: unknown): string {
  if (typeof fn === 'function') return fn.toString();
  if (typeof fn === 'string') return `() => (${fn})`;
  throw new Error('evaluate takes a function or an expression');
}

export class WebKitPage {
  // The address as of the last command, which Playwright's url() gives without waiting.
  private currentUrl = 'about:blank';

  constructor(
    private readonly session: WebDriverSession,
    private readonly onDialogs: (seen: string[]) => void,
  ) {}

  /** Runs `body` (an async function body with `arg` in scope) in the page and returns its value. */
  async run(body: string, arg: unknown = null): Promise<unknown> {
    const script =
      `${HELPERS}\nconst done = arguments[arguments.length - 1];\nconst arg = arguments[0];\n` +
      `(async () => {\n${body}\n})().then(` +
      `(value) => done({ value: value === undefined ? null : value, dialogs: __drain(), href: location.href }),` +
      `(error) => done({ error: String(error && error.message || error), dialogs: __drain(), href: location.href }));`;
    const outcome = (await this.session.executeAsync(script, [arg])) as {
      value?: unknown;
      error?: string;
      dialogs: string[];
      href: string;
    };
    this.currentUrl = outcome.href;
    if (outcome.dialogs.length > 0) this.onDialogs(outcome.dialogs);
    if (outcome.error !== undefined) throw new Error(outcome.error);
    return outcome.value;
  }

  async goto(url: string): Promise<void> {
    await this.session.navigate(url);
    this.currentUrl = await this.session.url();
  }

  url(): string {
    return this.currentUrl;
  }

  evaluate(fn: unknown, arg?: unknown): Promise<unknown> {
    return this.run(`return await (${source(fn)})(arg);`, arg === undefined ? null : arg);
  }

  async waitForFunction(fn: unknown, arg?: unknown, options: { timeout?: number } = {}): Promise<unknown> {
    return this.run(
      `const fn = (${source(fn)});
       return await __poll(Date.now() + arg.timeout, 'a function to hold', async () => await fn(arg.value));`,
      { value: arg === undefined ? null : arg, timeout: options.timeout ?? DEFAULT_TIMEOUT_MS },
    );
  }

  async waitForTimeout(ms: number): Promise<void> {
    await new Promise((wait) => setTimeout(wait, ms));
    await this.run('return null;');
  }

  async screenshot(options: { path: string }): Promise<Buffer> {
    const picture = await this.session.screenshot();
    writeFileSync(options.path, picture);
    return picture;
  }

  // Waits until the element can take the pointer and returns the middle of it in the viewport.
  async pointAt(target: Target, needEnabled: boolean, timeout = DEFAULT_TIMEOUT_MS): Promise<{ x: number; y: number }> {
    return (await this.run(
      `return await __poll(Date.now() + arg.timeout, 'an element to act on: ' + arg.selector, async () => {
         const el = __find(arg.selector, arg.index, true);
         if (!__visible(el)) return null;
         if (arg.needEnabled && el.closest(':disabled')) return null;
         const box = el.getBoundingClientRect();
         if (box.bottom < 0 || box.right < 0 || box.top > innerHeight || box.left > innerWidth) el.scrollIntoView({ block: 'center', inline: 'center' });
         const first = el.getBoundingClientRect();
         await __frame();
         await __frame();
         const second = el.getBoundingClientRect();
         if (first.x !== second.x || first.y !== second.y || first.width !== second.width || first.height !== second.height) return null;
         const x = Math.floor(second.left + second.width / 2);
         const y = Math.floor(second.top + second.height / 2);
         const hit = document.elementFromPoint(x, y);
         if (!hit || !el.contains(hit)) return null;
         return { x, y };
       });`,
      { ...target, needEnabled, timeout },
    )) as { x: number; y: number };
  }

  async clickAt(target: Target): Promise<void> {
    const { x, y } = await this.pointAt(target, true);
    await this.session.pointer([
      { type: 'pointerMove', x, y, origin: 'viewport', duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
  }

  async hoverAt(target: Target): Promise<void> {
    const { x, y } = await this.pointAt(target, false);
    await this.session.pointer([{ type: 'pointerMove', x, y, origin: 'viewport', duration: 0 }]);
  }

  // As Playwright's fill: the field takes the focus, and its whole value is replaced by the text
  // in one input event.
  async fillIn(target: Target, text: string): Promise<void> {
    await this.run(
      `const el = await __poll(Date.now() + ${DEFAULT_TIMEOUT_MS}, 'a field to fill: ' + arg.selector, async () => {
         const found = __find(arg.selector, arg.index, true);
         return __visible(found) && !found.closest(':disabled') ? found : null;
       });
       el.focus();
       el.value = arg.text;
       el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: arg.text }));
       el.dispatchEvent(new Event('change', { bubbles: true }));
       return null;`,
      { ...target, text },
    );
  }

  async press(key: string): Promise<void> {
    const parts = key.split('+').map(keyValue);
    const actions: KeyAction[] = [
      ...parts.map((value): KeyAction => ({ type: 'keyDown', value })),
      ...parts.reverse().map((value): KeyAction => ({ type: 'keyUp', value })),
    ];
    await this.session.keys(actions);
  }

  locator(selector: string): Locator {
    return locatorOf(this, { selector, index: null });
  }

  /** What Page offers the tests, as Playwright types it. */
  asPage(): Page {
    const known = {
      locator: (selector: string) => this.locator(selector),
      click: (selector: string) => this.clickAt({ selector, index: 0 }),
      hover: (selector: string) => this.hoverAt({ selector, index: 0 }),
      fill: (selector: string, text: string) => this.fillIn({ selector, index: 0 }, text),
      evaluate: (fn: unknown, arg?: unknown) => this.evaluate(fn, arg),
      waitForFunction: (fn: unknown, arg?: unknown, options?: { timeout?: number }) =>
        this.waitForFunction(fn, arg, options),
      waitForTimeout: (ms: number) => this.waitForTimeout(ms),
      screenshot: (options: { path: string }) => this.screenshot(options),
      url: () => this.url(),
      keyboard: unsupported('keyboard', { press: (key: string) => this.press(key) }),
      mouse: unsupported('mouse', {
        move: (x: number, y: number) =>
          this.session.pointer([{ type: 'pointerMove', x: Math.floor(x), y: Math.floor(y), origin: 'viewport', duration: 0 }]),
        click: (x: number, y: number) =>
          this.session.pointer([
            { type: 'pointerMove', x: Math.floor(x), y: Math.floor(y), origin: 'viewport', duration: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ]),
      }),
    };
    return unsupported('page', known) as unknown as Page;
  }
}

function locatorOf(page: WebKitPage, target: Target): Locator {
  const element = (body: string, extra: Record<string, unknown> = {}, timeout = DEFAULT_TIMEOUT_MS): Promise<unknown> =>
    page.run(
      `const el = await __poll(Date.now() + arg.timeout, 'an element: ' + arg.selector, async () =>
         __find(arg.selector, arg.index, true));
       ${body}`,
      { ...target, ...extra, timeout },
    );
  const known = {
    first: () => locatorOf(page, { ...target, index: 0 }),
    last: () => locatorOf(page, { ...target, index: -1 }),
    nth: (index: number) => locatorOf(page, { ...target, index }),
    count: () => page.run('return document.querySelectorAll(arg.selector).length;', target),
    isVisible: () => page.run('return __visible(__find(arg.selector, arg.index, true));', target),
    isHidden: () => page.run('return !__visible(__find(arg.selector, arg.index, true));', target),
    innerText: () => element('return el.innerText;'),
    textContent: () => element('return el.textContent;'),
    inputValue: () => element('return el.value;'),
    getAttribute: (name: string) => element('return el.getAttribute(arg.name);', { name }),
    evaluate: (fn: unknown, arg?: unknown) =>
      element(`return await (${source(fn)})(el, arg.value);`, { value: arg === undefined ? null : arg }),
    waitFor: (options: { state?: 'attached' | 'detached' | 'visible' | 'hidden'; timeout?: number } = {}) =>
      page.run(
        `await __poll(Date.now() + arg.timeout, arg.state + ' ' + arg.selector, async () => {
           const el = __find(arg.selector, arg.index, true);
           switch (arg.state) {
             case 'attached': return el !== null;
             case 'detached': return el === null;
             case 'hidden': return !__visible(el);
             default: return __visible(el);
           }
         });
         return null;`,
        { ...target, state: options.state ?? 'visible', timeout: options.timeout ?? DEFAULT_TIMEOUT_MS },
      ),
    isEnabled: () => element('return !el.closest(":disabled");'),
    isDisabled: () => element('return el.closest(":disabled") !== null;'),
    boundingBox: () =>
      page.run(
        `const el = __find(arg.selector, arg.index, true);
         if (!__visible(el)) return null;
         const box = el.getBoundingClientRect();
         return { x: box.x, y: box.y, width: box.width, height: box.height };`,
        target,
      ),
    focus: () => element('el.focus(); return null;'),
    press: async (key: string) => {
      await element('el.focus(); return null;');
      await page.press(key);
    },
    click: () => page.clickAt(target),
    // As Playwright does: the element need only be there, and a mouse event type gets a MouseEvent.
    dispatchEvent: (type: string, init: Record<string, unknown> = {}) =>
      element(
        `const init = { bubbles: true, cancelable: true, composed: true, ...arg.init };
         const mouse = /^(click|dblclick|auxclick|contextmenu|mouse)/.test(arg.type);
         el.dispatchEvent(mouse ? new MouseEvent(arg.type, init) : new Event(arg.type, init));
         return null;`,
        { type, init },
      ),
    hover: () => page.hoverAt(target),
    fill: (text: string) => page.fillIn(target, text),
  };
  return unsupported('locator', known) as unknown as Locator;
}
