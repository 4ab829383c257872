import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onStatusUpdate, openInBrowser, setupWifi, WIFI_CONNECTION_FAILED } from './backend';
import { BRIDGES_URL } from './links';
import { FakeShell, settle, statusOf } from './testing/fake-shell';

describe('setupWifi', () => {
  let shell: FakeShell;

  beforeEach(() => {
    vi.useFakeTimers();
    shell = new FakeShell();
    shell.install();
    shell.on('setup_wifi', () => ({ ok: true }));
  });

  afterEach(() => vi.useRealTimers());

  it('sends the network, then resolves at the first status that reports exactly it', async () => {
    const replies = [
      statusOf({ wifi_connected: false, wifi_ssid: '' }),
      statusOf({ wifi_connected: true, wifi_ssid: 'Other' }),
      statusOf({ wifi_connected: true, wifi_ssid: 'Café "5G"' }),
    ];
    shell.on('get_status', () => replies.shift());
    let resolved = false;
    const done = setupWifi('Café "5G"', '').then(() => (resolved = true));

    await settle();
    expect(shell.callsOf('setup_wifi')).toEqual([{ command: 'setup_wifi', args: { ssid: 'Café "5G"', password: '' } }]);
    // The wait comes before each status call.
    expect(shell.callsOf('get_status')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(2999);
    expect(resolved).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(shell.callsOf('get_status')).toHaveLength(3);
  });

  it.each([
    ['a name that differs only in case', () => statusOf({ wifi_ssid: 'cafe' })],
    ['a matching name while not connected', () => statusOf({ wifi_ssid: 'Cafe', wifi_connected: false })],
    [
      'status calls that all reject',
      () => {
        throw 'Box non connectée';
      },
    ],
  ])('fails with the connection code after fifteen attempts for %s', async (_case, reply) => {
    shell.on('get_status', reply);
    const outcome = setupWifi('Cafe', 'secret').catch((failure: unknown) => failure);
    await vi.advanceTimersByTimeAsync(15 * 1000);
    expect(await outcome).toBe(WIFI_CONNECTION_FAILED);
    expect(shell.callsOf('get_status')).toHaveLength(15);
  });

  it("passes the command's rejection on unchanged and polls nothing", async () => {
    shell.on('setup_wifi', () => {
      throw 'POST /api/wifi failed: connection refused';
    });
    shell.on('get_status', () => statusOf());
    await expect(setupWifi('Cafe', 'x')).rejects.toBe('POST /api/wifi failed: connection refused');
    await vi.advanceTimersByTimeAsync(20000);
    expect(shell.callsOf('get_status')).toHaveLength(0);
  });
});

describe('the shell bridge', () => {
  it('opens the bridges page through the link opener', async () => {
    const shell = new FakeShell().on('opener:open_url', () => null);
    shell.install();
    await openInBrowser(BRIDGES_URL);
    expect(shell.calls).toEqual([
      { command: 'opener:open_url', args: { url: 'https://bridges.torproject.org/bridges/en?transport=obfs4' } },
    ]);
  });

  it('hands status events to the handler with their payload', async () => {
    const shell = new FakeShell();
    shell.install();
    const seen: unknown[] = [];
    onStatusUpdate((status) => seen.push(status));
    await settle();
    shell.emit('status-updated', statusOf({ tor_bootstrap: 42 }));
    expect(seen).toEqual([statusOf({ tor_bootstrap: 42 })]);
  });

  it('rejects calls, and subscribes to nothing, when the page runs without the bridge', async () => {
    delete window.shell;
    await expect(openInBrowser(BRIDGES_URL)).rejects.toBeTypeOf('string');
    expect(() => onStatusUpdate(() => undefined)).not.toThrow();
  });
});
