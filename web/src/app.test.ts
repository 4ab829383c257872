import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, loadPageDocument, settle, statusOf } from './testing/fake-shell';

type App = typeof import('./app');

let app: App;
let shell: FakeShell;

const SCREENS = ['waiting-screen', 'setup-screen', 'dashboard-screen', 'settings-screen'];

/** Each screen's classes beyond `screen`, in document order. */
function screenClasses(): string[] {
  return SCREENS.map((id) =>
    Array.from(document.getElementById(id)?.classList ?? [])
      .filter((name) => name !== 'screen')
      .join(' '),
  );
}

const switcherShown = (): boolean => document.getElementById('lang-switcher')?.style.display !== 'none';
const text = (id: string): string => document.getElementById(id)?.textContent ?? '';

async function startPage(stored?: string): Promise<void> {
  if (stored) localStorage.setItem('halvane-locale', stored);
  vi.resetModules();
  app = await import('./app');
  app.installPageBehaviour();
  await app.startPage();
  await settle();
}

async function currentScreen(): Promise<string> {
  return (await import('./state')).page.currentScreen;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  loadPageDocument();
  shell = new FakeShell()
    .on('check_for_updates', () => ({ available: false, version: null, date: null, body: null }))
    .on('is_kill_switch_enabled', () => false)
    .on('autostart:is_enabled', () => false)
    .on('scan_wifi', () => []);
  shell.install();
});

afterEach(() => vi.useRealTimers());

describe('start-up', () => {
  it('asks the box for nothing and waits on the waiting screen with the switcher shown', async () => {
    await startPage();
    expect(shell.calls).toEqual([]);
    expect(screenClasses()).toEqual(['active', '', '', '']);
    expect(switcherShown()).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(shell.calls.map((call) => call.command)).toEqual(['check_for_updates']);
  });

  it('shows the update notice after 3 s, over the waiting screen, and it leads to the settings', async () => {
    shell.on('check_for_updates', () => ({ available: true, version: '1.4.2', date: null, body: 'notes' }));
    await startPage('en');
    await vi.advanceTimersByTimeAsync(2999);
    expect(document.getElementById('app-update-toast')?.style.display).toBe('none');
    await vi.advanceTimersByTimeAsync(1);
    expect(document.getElementById('app-update-toast')?.style.display).toBe('flex');
    expect(text('app-update-toast-msg')).toBe('Update available');

    document.getElementById('app-update-toast-msg')?.click();
    expect(await currentScreen()).toBe('settings');
    expect(document.querySelector('#settings-content .settings-group')).not.toBeNull();
  });

  it('blocks the developer keys and the context menu', async () => {
    await startPage();
    const cases: Array<[KeyboardEventInit, boolean]> = [
      [{ key: 'F12' }, true],
      [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
      [{ key: 'J', ctrlKey: true, shiftKey: true }, true],
      [{ key: 'C', ctrlKey: true, shiftKey: true }, true],
      [{ key: 'u', ctrlKey: true }, true],
      [{ key: 'U', ctrlKey: true }, false],
      [{ key: 'I', ctrlKey: true }, false],
      [{ key: 'c', ctrlKey: true }, false],
      [{ key: 'a' }, false],
    ];
    for (const [init, blocked] of cases) {
      const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented, JSON.stringify(init)).toBe(blocked);
    }
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById('waiting-message')?.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });
});

describe('the screen flow', () => {
  it('opens the setup at step 1 for a box not yet set up, the switcher still shown', async () => {
    await startPage();
    shell.emit('status-updated', statusOf({ setup_done: false }));
    await vi.advanceTimersByTimeAsync(150);
    expect(await currentScreen()).toBe('setup');
    expect(screenClasses()).toEqual(['', 'active', '', '']);
    expect(switcherShown()).toBe(true);
    expect(document.querySelector('#setup-content #btn-scan-wifi')).not.toBeNull();
    expect(shell.callsOf('scan_wifi')).toHaveLength(1);

    // While the setup runs, status events change nothing on screen.
    shell.emit('status-updated', statusOf({ setup_done: true }));
    expect(await currentScreen()).toBe('setup');
  });

  it('goes to the dashboard for a set-up box, sliding the waiting screen out to the left', async () => {
    await startPage();
    shell.emit('status-updated', statusOf({ uptime_seconds: 120 }));
    expect(screenClasses()).toEqual(['exit-left', '', 'active', '']);
    expect(switcherShown()).toBe(false);
    expect(document.getElementById('dashboard-content')?.textContent).toContain('2min');
    shell.emit('status-updated', statusOf({ uptime_seconds: 180 }));
    expect(document.getElementById('dashboard-content')?.textContent).toContain('3min');
  });

  it('stays on the waiting screen when the back end holds no status yet', async () => {
    shell.on('get_status', () => {
      throw 'Box non connectée';
    });
    await startPage();
    shell.emit('box-connected');
    await settle();
    expect(await currentScreen()).toBe('waiting');
    shell.emit('status-updated', statusOf());
    expect(await currentScreen()).toBe('dashboard');
  });

  it('enters from the waiting screen on box-connected, and ignores it elsewhere', async () => {
    shell.on('get_status', () => statusOf());
    await startPage();
    shell.emit('box-connected');
    await settle();
    expect(await currentScreen()).toBe('dashboard');
    shell.emit('box-connected');
    await settle();
    expect(shell.callsOf('get_status')).toHaveLength(1);
  });

  it('slides between dashboard and settings, and back renders the newest status', async () => {
    await startPage();
    shell.emit('status-updated', statusOf({ uptime_seconds: 60 }));
    (document.getElementById('btn-settings') as HTMLElement).click();
    // Entering the settings is never forward: the dashboard slides out to the right.
    expect(screenClasses()).toEqual(['', '', '', 'active']);
    shell.emit('status-updated', statusOf({ uptime_seconds: 7200 }));
    expect(document.getElementById('dashboard-content')?.textContent).toContain('1min');
    document.getElementById('btn-back-dashboard')?.click();
    // Leaving the settings always is: they slide out to the left.
    expect(screenClasses()).toEqual(['', '', 'active', 'exit-left']);
    expect(document.getElementById('dashboard-content')?.textContent).toContain('2h 0min');
  });

  it.each([
    ['the dashboard', [] as string[], ['active', '', '', '']],
    ['the settings', ['btn-settings'], ['active', '', '', 'exit-left']],
  ])('box-disconnected on %s shows the waiting screen and forgets the last status', async (_case, clicks, classes) => {
    await startPage('en');
    shell.emit('status-updated', statusOf({ uptime_seconds: 60 }));
    for (const id of clicks) document.getElementById(id)?.click();
    document.getElementById('waiting-message')!.textContent = 'something else';
    shell.emit('box-disconnected');
    expect(screenClasses()).toEqual(classes);
    expect(switcherShown()).toBe(true);
    expect(text('waiting-message')).toBe('Plug in the box via USB-C');
    expect((await import('./state')).page.lastStatus).toBeNull();
  });

  it('repeats the move when a status arrives while the connection answer is awaited', async () => {
    const answers = shell.deferred('get_status');
    await startPage();
    shell.emit('box-connected');
    shell.emit('status-updated', statusOf({ setup_done: false }));
    await vi.advanceTimersByTimeAsync(150);
    answers[0]?.resolve(statusOf({ setup_done: false }));
    await vi.advanceTimersByTimeAsync(150);
    expect(await currentScreen()).toBe('setup');
    expect(shell.callsOf('scan_wifi')).toHaveLength(2);
  });

  it('finishes the setup on the dashboard, drawn from the last status', async () => {
    shell.on('setup_bridges', () => ({})).on('setup_tier', () => ({}));
    await startPage();
    shell.emit('status-updated', statusOf({ setup_done: false, uptime_seconds: 600 }));
    const { goToStep } = await import('./setup');
    goToStep(2);
    await vi.advanceTimersByTimeAsync(150);
    (document.querySelector('#setup-content #btn-bridges-skip') as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(3000);
    expect(await currentScreen()).toBe('dashboard');
    expect(document.getElementById('dashboard-content')?.textContent).toContain('10min');
  });
});

describe('the way back from the settings', () => {
  const badge = (): string => document.querySelector('#dashboard-content .status-badge')?.textContent ?? '';

  // The settings opened from the update notice, which any screen may show.
  async function openSettingsFromNotice(): Promise<void> {
    await vi.advanceTimersByTimeAsync(3000);
    document.getElementById('app-update-toast-msg')?.click();
    expect(await currentScreen()).toBe('settings');
  }

  beforeEach(() => {
    shell.on('check_for_updates', () => ({ available: true, version: '1.4.2', date: null, body: null }));
  });

  it.each([
    ['a box that went away', [statusOf()], true, 'waiting'],
    ['no box seen yet', [], false, 'waiting'],
    ['a box not set up', [statusOf({ setup_done: false })], false, 'setup'],
    ['a set-up box', [statusOf()], false, 'dashboard'],
  ])('with %s leads to the screen its state calls for', async (_case, statuses, disconnect, expected) => {
    await startPage();
    for (const status of statuses) shell.emit('status-updated', status);
    if (disconnect) shell.emit('box-disconnected');
    await openSettingsFromNotice();
    document.getElementById('btn-back-dashboard')?.click();
    await vi.advanceTimersByTimeAsync(150);
    expect(await currentScreen()).toBe(expected);
    expect(switcherShown()).toBe(expected !== 'dashboard');
    if (expected === 'setup') expect(document.querySelector('#setup-content #btn-scan-wifi')).not.toBeNull();
  });

  it('never draws a stale connected dashboard, and a box not set up that arrives later gets the wizard', async () => {
    await startPage();
    shell.emit('status-updated', statusOf());
    expect(badge()).toBe('Connecté');
    shell.emit('box-disconnected');
    await openSettingsFromNotice();
    document.getElementById('btn-back-dashboard')?.click();
    expect(screenClasses()[2]).not.toContain('active');
    shell.emit('status-updated', statusOf({ setup_done: false }));
    await vi.advanceTimersByTimeAsync(150);
    expect(await currentScreen()).toBe('setup');
  });

  it('draws the dashboard from the newest status of a set-up box', async () => {
    await startPage();
    shell.emit('status-updated', statusOf({ tor_bootstrap: 40 }));
    await openSettingsFromNotice();
    shell.emit('status-updated', statusOf({ paused: true }));
    document.getElementById('btn-back-dashboard')?.click();
    expect(badge()).toBe('En pause');
  });
});

describe('what can be reached', () => {
  const inert = (): boolean[] => SCREENS.map((id) => document.getElementById(id)?.hasAttribute('inert') ?? false);

  it('is only the shown screen, as the screens change', async () => {
    await startPage();
    expect(inert()).toEqual([false, true, true, true]);
    shell.emit('status-updated', statusOf({ setup_done: false }));
    expect(inert()).toEqual([true, false, true, true]);
    shell.emit('box-disconnected');
    shell.emit('status-updated', statusOf());
    expect(inert()).toEqual([true, true, false, true]);
    document.getElementById('btn-settings')?.click();
    expect(inert()).toEqual([true, true, true, false]);
    shell.emit('box-disconnected');
    expect(inert()).toEqual([false, true, true, true]);
  });
});

describe('a confirmation asked on a screen the page leaves', () => {
  const overlay = (): HTMLElement => document.getElementById('confirm-modal') as HTMLElement;

  it.each([
    ['the box goes away', 'box-disconnected', 'waiting'],
    ["the tray's settings item is chosen", 'navigate-settings', 'settings'],
  ])('is answered no and closed when %s', async (_case, event, screen) => {
    shell.on('reboot_box', () => ({}));
    await startPage();
    shell.emit('status-updated', statusOf());
    document.getElementById('btn-reboot')?.click();
    expect(overlay().style.display).toBe('flex');

    shell.emit(event);
    expect(await currentScreen()).toBe(screen);
    expect(overlay().classList.contains('modal-exit')).toBe(true);
    expect(overlay().hasAttribute('inert')).toBe(true);
    expect(document.getElementById('app')?.hasAttribute('inert')).toBe(false);
    document.getElementById('modal-confirm')?.click();
    await settle();
    expect(shell.callsOf('reboot_box')).toHaveLength(0);
    overlay().dispatchEvent(new Event('animationend'));
    expect(overlay().style.display).toBe('none');
  });

  it('still lets a failure of that screen be told, with nothing to confirm', async () => {
    const pauses = shell.deferred('pause_box');
    shell.on('reboot_box', () => ({}));
    await startPage();
    shell.emit('status-updated', statusOf());
    document.getElementById('btn-pause')?.click();
    document.getElementById('modal-confirm')?.click();
    await settle();
    document.getElementById('btn-reboot')?.click();
    shell.emit('box-disconnected');
    pauses[0]?.reject('POST /api/pause: connection failed');
    await settle();
    expect(text('modal-message')).toBe('POST /api/pause: connection failed');
    expect(document.getElementById('modal-cancel')?.style.display).toBe('none');
    document.getElementById('modal-confirm')?.click();
    await settle();
    expect(shell.callsOf('reboot_box')).toHaveLength(0);
    expect(await currentScreen()).toBe('waiting');
  });
});

describe('the tray\'s settings item', () => {
  it.each([
    ['the dashboard', 'settings', [statusOf()]],
    ['the waiting screen', 'waiting', []],
    ['the setup', 'setup', [statusOf({ setup_done: false })]],
  ])('on %s leads to %s', async (_case, expected, statuses) => {
    await startPage();
    for (const status of statuses) shell.emit('status-updated', status);
    shell.emit('navigate-settings');
    expect(await currentScreen()).toBe(expected);
    expect(document.querySelector('#settings-content .settings-group') !== null).toBe(expected === 'settings');
  });
});

describe('the floating switcher', () => {
  const switcherButton = (locale: string): HTMLElement =>
    document.querySelector(`#lang-switcher .lang-btn[data-locale="${locale}"]`) as HTMLElement;

  it('changes the waiting message at once and stores the choice', async () => {
    await startPage();
    switcherButton('en').click();
    expect(text('waiting-message')).toBe('Plug in the box via USB-C');
    expect(localStorage.getItem('halvane-locale')).toBe('en');
    expect(switcherButton('en').classList.contains('lang-btn-active')).toBe(true);
    expect(switcherButton('fr').classList.contains('lang-btn-active')).toBe(false);
  });

  it('rebuilds the current setup step, scanning again', async () => {
    await startPage();
    shell.emit('status-updated', statusOf({ setup_done: false }));
    await vi.advanceTimersByTimeAsync(150);
    switcherButton('en').click();
    await vi.advanceTimersByTimeAsync(150);
    expect(document.querySelector('#setup-content h2')?.textContent).toBe('WiFi Connection');
    expect(shell.callsOf('scan_wifi')).toHaveLength(2);
  });
});
