// A small client of the W3C WebDriver protocol: just the commands the WebKit page tests use,
// sent to a driver listening on this machine's loopback.

// Long enough for any one command the tests send; a driver that stops answering fails the test
// instead of hanging it.
const COMMAND_TIMEOUT_MS = 60000;

export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

async function send(method: string, url: string, body?: unknown): Promise<unknown> {
  const init: RequestInit = { method, signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS) };
  if (body !== undefined) {
    init.headers = { 'content-type': 'application/json; charset=utf-8' };
    init.body = JSON.stringify(body);
  }
  const response = await fetch(url, init);
  const text = await response.text();
  let parsed: { value?: unknown };
  try {
    parsed = JSON.parse(text) as { value?: unknown };
  } catch {
    throw new WebDriverError('invalid response', `${method} ${url} answered ${response.status}: ${text.slice(0, 200)}`);
  }
  if (!response.ok) {
    const value = (parsed.value ?? {}) as { error?: string; message?: string };
    throw new WebDriverError(value.error ?? String(response.status), value.message ?? text.slice(0, 200));
  }
  return parsed.value;
}

export type KeyAction = { type: 'keyDown' | 'keyUp'; value: string };
export type PointerAction =
  | { type: 'pointerMove'; x: number; y: number; duration?: number; origin?: 'viewport' }
  | { type: 'pointerDown' | 'pointerUp'; button: number };

export class WebDriverSession {
  constructor(
    driverUrl: string,
    readonly id: string,
  ) {
    this.base = `${driverUrl}/session/${id}`;
  }

  private readonly base: string;

  static async create(driverUrl: string, capabilities: Record<string, unknown>): Promise<WebDriverSession> {
    const value = (await send('POST', `${driverUrl}/session`, { capabilities: { alwaysMatch: capabilities } })) as {
      sessionId: string;
    };
    return new WebDriverSession(driverUrl, value.sessionId);
  }

  private command(method: string, path: string, body?: unknown): Promise<unknown> {
    return send(method, `${this.base}${path}`, body);
  }

  setTimeouts(timeouts: { script?: number; pageLoad?: number; implicit?: number }): Promise<unknown> {
    return this.command('POST', '/timeouts', timeouts);
  }

  async navigate(url: string): Promise<void> {
    await this.command('POST', '/url', { url });
  }

  async url(): Promise<string> {
    return (await this.command('GET', '/url')) as string;
  }

  async setWindowRect(rect: { width: number; height: number; x?: number; y?: number }): Promise<void> {
    await this.command('POST', '/window/rect', rect);
  }

  /** Runs a script that calls its last argument with its result. */
  executeAsync(script: string, args: unknown[]): Promise<unknown> {
    return this.command('POST', '/execute/async', { script, args });
  }

  async pointer(actions: PointerAction[]): Promise<void> {
    await this.command('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
  }

  async keys(actions: KeyAction[]): Promise<void> {
    await this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /** The viewport as a PNG picture. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.command('GET', '/screenshot')) as string, 'base64');
  }

  async delete(): Promise<void> {
    await this.command('DELETE', '');
  }
}

export async function driverReady(driverUrl: string): Promise<boolean> {
  try {
    const value = (await send('GET', `${driverUrl}/status`)) as { ready?: boolean };
    return value.ready === true;
  } catch {
    return false;
  }
}
