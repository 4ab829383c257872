import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, loadPageDocument, settle, statusOf } from './testing/fake-shell';
import type { BoxStatus } from './types';

type Dashboard = typeof import('./dashboard');

let dashboard: Dashboard;
let shell: FakeShell;
const content = (): HTMLElement => document.getElementById('dashboard-content') as HTMLElement;
const find = (id: string): HTMLElement => content().querySelector(`#${id}`) as HTMLElement;

beforeEach(async () => {
  vi.resetModules();
  dashboard = await import('./dashboard');
  (await import('./i18n')).setLocale('fr');
  loadPageDocument();
  shell = new FakeShell().on('is_kill_switch_enabled', () => false);
  shell.install();
});

function render(status: BoxStatus | null): void {
  dashboard.renderDashboard(content(), status);
}

describe('formatUptime', () => {
  it.each([
    [0, '—'],
    [59, '0min'],
    [60, '1min'],
    [3600, '1h 0min'],
    [3661, '1h 1min'],
    [90000, '25h 0min'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(dashboard.formatUptime(seconds)).toBe(text);
  });
});

describe('renderDashboard', () => {
  it('shows only the red badge when there is no status', () => {
    render(null);
    expect(content().innerHTML).toBe(
      '<div class="status-badge disconnected"><span class="status-dot red"></span>Déconnecté</div>',
    );
    expect(shell.calls).toHaveLength(0);
  });

  it.each([
    ['ready', { tor_bootstrap: 100, paused: false }, 'connected', 'green', 'Connecté', false, false, '⏸ Pause'],
    ['paused', { tor_bootstrap: 100, paused: true }, 'bootstrapping', 'orange', 'En pause', true, true, '▶ Reprendre'],
    ['bootstrapping', { tor_bootstrap: 99, paused: false }, 'bootstrapping', 'orange', 'Déconnecté', true, true, '⏸ Pause'],
    ['above 100', { tor_bootstrap: 150, paused: false }, 'bootstrapping', 'orange', 'Déconnecté', true, false, '⏸ Pause'],
  ])(
    'draws a %s box',
    (_case, fields, badgeClass, dotClass, badgeText, shimmer, dimmed, pauseText) => {
      render(statusOf(fields));
      const badge = content().querySelector('.status-badge') as HTMLElement;
      expect(badge.className).toBe(`status-badge ${badgeClass}`);
      expect(badge.querySelector('.status-dot')?.className).toBe(`status-dot ${dotClass}`);
      expect(badge.textContent).toBe(badgeText);
      expect(content().querySelector('.progress-bar')?.classList.contains('progress-active')).toBe(shimmer);
      const percent = `${fields.tor_bootstrap}%`;
      expect((content().querySelector('.progress-fill') as HTMLElement).style.width).toBe(percent);
      expect(content().querySelector('.progress-label')?.textContent).toBe(percent);
      expect(find('btn-new-identity').style.opacity).toBe(dimmed ? '0.4' : '');
      expect(find('btn-pause').textContent).toBe(pauseText);
      expect(find('btn-pause').dataset.paused).toBe(String(fields.paused));
    },
  );

  it('fills the rows from the status, as text, in the current language', async () => {
    (await import('./i18n')).setLocale('en');
    render(
      statusOf({
        local_ip: '',
        wifi_ssid: '<i>net</i>',
        wifi_connected: false,
        bridges_count: 0,
        jitter_active: true,
        noise_active: false,
        uptime_seconds: 0,
      }),
    );
    const rows = Array.from(content().querySelectorAll('.status-row')).map((row) => [
      row.querySelector('.status-label')?.textContent,
      row.querySelector('.status-value')?.textContent,
      row.querySelector('.status-value')?.className,
    ]);
    expect(rows).toEqual([
      ['IP', '—', 'status-value mono'],
      ['WiFi', '<i>net</i>', 'status-value status-inactive'],
      ['obfs4 Bridges', '0 actives', 'status-value'],
      ['Kill Switch', '…', 'status-value'],
      ['Jitter', 'Active', 'status-value status-active'],
      ['Background noise', 'Inactive', 'status-value status-inactive'],
      ['Uptime', '—', 'status-value mono'],
    ]);
    expect(content().querySelector('i')).toBeNull();
  });

  it("writes the kill switch's state into the newest rebuild's cell, and keeps … on a failure", async () => {
    const answers = shell.deferred<boolean>('is_kill_switch_enabled');
    render(statusOf());
    render(statusOf({ uptime_seconds: 60 }));
    answers[0]?.resolve(true);
    await settle();
    expect(find('killswitch-status').textContent).toBe('Actif');
    expect(find('killswitch-status').className).toBe('status-value status-active');

    render(statusOf());
    answers[2]?.reject('no');
    await settle();
    expect(find('killswitch-status').textContent).toBe('…');
  });
});

describe('the new-identity button', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('holds back rebuilds while its request and its success state run', async () => {
    const requests = shell.deferred('tor_new_identity');
    render(statusOf({ uptime_seconds: 60 }));
    find('btn-new-identity').click();
    find('btn-new-identity').click();
    expect(requests).toHaveLength(1);
    expect(content().querySelector('.card')?.classList.contains('card-flash')).toBe(true);

    render(statusOf({ uptime_seconds: 120 }));
    expect(content().textContent).toContain('1min');
    requests[0]?.resolve({});
    await settle();
    expect(find('btn-new-identity').textContent).toBe('Identité changée');
    await vi.advanceTimersByTimeAsync(600);
    expect(content().querySelector('.card-flash')).toBeNull();

    render(statusOf({ uptime_seconds: 180 }));
    expect(content().textContent).toContain('1min');
    await vi.advanceTimersByTimeAsync(1400);
    expect(find('btn-new-identity').textContent).toBe("Changer d'identité");
    expect((find('btn-new-identity') as HTMLButtonElement).disabled).toBe(false);
    render(statusOf({ uptime_seconds: 180 }));
    expect(content().textContent).toContain('3min');
  });

  it('is restored at once when the request fails, and rebuilds resume', async () => {
    shell.on('tor_new_identity', () => {
      throw 'POST /api/tor/new-identity failed';
    });
    render(statusOf());
    find('btn-new-identity').click();
    await settle();
    expect(find('btn-new-identity').textContent).toBe("Changer d'identité");
    expect(dashboard.isIdentityBusy()).toBe(false);
  });

  it('still shows the red badge without a status while busy', async () => {
    shell.deferred('tor_new_identity');
    render(statusOf());
    find('btn-new-identity').click();
    render(null);
    expect(content().querySelector('.status-badge')?.className).toBe('status-badge disconnected');
  });
});

describe('reboot and pause', () => {
  const confirmButton = (): HTMLElement => document.getElementById('modal-confirm') as HTMLElement;
  const cancelButton = (): HTMLElement => document.getElementById('modal-cancel') as HTMLElement;

  it('sends nothing when the confirmation is cancelled', async () => {
    shell.on('reboot_box', () => ({})).on('pause_box', () => ({}));
    render(statusOf());
    find('btn-reboot').click();
    expect(document.getElementById('modal-message')?.textContent).toBe(
      'Le boîtier va redémarrer. La connexion sera temporairement coupée.',
    );
    cancelButton().click();
    find('btn-pause').click();
    cancelButton().click();
    await settle();
    expect(shell.callsOf('reboot_box').concat(shell.callsOf('pause_box'))).toHaveLength(0);
    expect(find('btn-reboot').textContent).toBe('Redémarrer');
  });

  it('reboots after confirmation and leaves the button waiting for the next rebuild', async () => {
    shell.on('reboot_box', () => ({}));
    render(statusOf());
    find('btn-reboot').click();
    expect(confirmButton().style.background).toBe('var(--red)');
    confirmButton().click();
    await settle();
    expect(shell.callsOf('reboot_box')).toHaveLength(1);
    expect(find('btn-reboot').textContent).toBe('...');
    expect((find('btn-reboot') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [false, 'pause_box', 'var(--orange)', "Le trafic ne sera plus anonymisé. Vos données seront visibles par votre fournisseur d'accès."],
    [true, 'resume_box', 'var(--accent)', 'Souhaitez-vous rétablir la connexion anonymisée ?'],
  ])('with paused %s sends %s, and a refusal shows its text in the page dialog', async (paused, command, colour, warning) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    shell.on(command, () => {
      throw `POST /api/${command} failed`;
    });
    render(statusOf({ paused }));
    find('btn-pause').click();
    expect(document.getElementById('modal-message')?.textContent).toBe(warning);
    expect(confirmButton().style.background).toBe(colour);
    confirmButton().click();
    await settle();
    expect(shell.callsOf(command)).toHaveLength(1);
    expect(alert).not.toHaveBeenCalled();
    expect(document.getElementById('modal-message')?.textContent).toBe(`POST /api/${command} failed`);
    expect(document.getElementById('confirm-modal')?.style.display).toBe('flex');
    expect(document.getElementById('modal-cancel')?.style.display).toBe('none');
    expect(confirmButton().textContent).toBe('OK');
    expect(find('btn-pause').textContent).toBe('...');
    expect((find('btn-pause') as HTMLButtonElement).disabled).toBe(false);
    confirmButton().click();
    expect(document.getElementById('app')?.hasAttribute('inert')).toBe(false);
    alert.mockRestore();
  });

  it('keeps a failure alert from answering the reboot confirmation opened while the pause ran', async () => {
    const pauses = shell.deferred('pause_box');
    shell.on('reboot_box', () => ({}));
    render(statusOf());
    find('btn-pause').click();
    confirmButton().click();
    await settle();
    find('btn-reboot').click();
    const rebootWarning = 'Le boîtier va redémarrer. La connexion sera temporairement coupée.';
    expect(document.getElementById('modal-message')?.textContent).toBe(rebootWarning);

    // The pause fails while the reboot is being asked: its alert waits for its turn.
    pauses[0]?.reject('POST /api/pause: connection failed');
    await settle();
    expect(document.getElementById('modal-message')?.textContent).toBe(rebootWarning);
    expect(cancelButton().style.display).not.toBe('none');

    cancelButton().click();
    await settle();
    expect(document.getElementById('modal-message')?.textContent).toBe('POST /api/pause: connection failed');
    expect(cancelButton().style.display).toBe('none');
    confirmButton().click();
    await settle();
    expect(shell.callsOf('reboot_box')).toHaveLength(0);
    expect(document.getElementById('confirm-modal')?.classList.contains('modal-exit')).toBe(true);
  });

  it('runs the settings request from the gear button', () => {
    const openSettings = vi.fn();
    dashboard.setDashboardSettingsRequest(openSettings);
    render(statusOf());
    find('btn-settings').click();
    expect(openSettings).toHaveBeenCalledOnce();
  });
});
