// A scripted stand-in for the shell's page bridge, for tests that run the page in jsdom.

import pageHtml from '../../index.html?raw';

type Reply = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export class FakeShell {
  readonly calls: Call[] = [];
  private readonly replies = new Map<string, Reply>();
  private readonly listeners = new Map<string, Array<(payload: unknown) => void>>();

  /** Scripts a command: the reply's value resolves the call, a thrown value rejects it. */
  on(command: string, reply: Reply): this {
    this.replies.set(command, reply);
    return this;
  }

  /** A command whose answer the test settles by hand. */
  deferred<T = unknown>(command: string): { resolve: (value: T) => void; reject: (reason: unknown) => void }[] {
    const pending: { resolve: (value: T) => void; reject: (reason: unknown) => void }[] = [];
    this.replies.set(
      command,
      () =>
        new Promise<T>((resolve, reject) => {
          pending.push({ resolve, reject });
        }),
    );
    return pending;
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((call) => call.command === command);
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  install(): void {
    window.shell = {
      invoke: async (command, args) => {
        this.calls.push({ command, args });
        const reply = this.replies.get(command);
        if (!reply) throw `Command ${command} not found`;
        return reply(args);
      },
      listen: async (event, handler) => {
        const handlers = this.listeners.get(event) ?? [];
        handlers.push(handler);
        this.listeners.set(event, handlers);
        return handlers.length;
      },
      unlisten: async () => undefined,
    };
  }
}

/** Lays the page's own document into jsdom's body. */
export function loadPageDocument(): void {
  const body = /<body>([\s\S]*)<\/body>/.exec(pageHtml)?.[1] ?? '';
  document.body.innerHTML = body;
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export function statusOf(overrides: Partial<import('../types').BoxStatus> = {}): import('../types').BoxStatus {
  return {
    tor_bootstrap: 100,
    wifi_connected: true,
    wifi_ssid: 'Maison',
    bridges_count: 2,
    noise_active: true,
    jitter_active: false,
    led_color: 'green',
    uptime_seconds: 3661,
    setup_done: true,
    paused: false,
    local_ip: '10.0.0.2',
    pi_update_available: false,
    pi_update_version: null,
    ...overrides,
  };
}
