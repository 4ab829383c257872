import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, loadPageDocument, settle, statusOf } from './testing/fake-shell';

type Settings = typeof import('./settings');

let settings: Settings;
let shell: FakeShell;
const content = (): HTMLElement => document.getElementById('settings-content') as HTMLElement;
const find = <T extends HTMLElement = HTMLElement>(id: string): T => content().querySelector(`#${id}`) as T;

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  loadPageDocument();
  vi.resetModules();
  settings = await import('./settings');
  shell = new FakeShell()
    .on('is_kill_switch_enabled', () => false)
    .on('autostart:is_enabled', () => false)
    .on('opener:open_url', () => null);
  shell.install();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function build(): Promise<void> {
  settings.renderSettings();
  await settle();
}

describe('the bridges group', () => {
  it('sends nothing for a blank text area', async () => {
    shell.on('setup_bridges', () => ({}));
    await build();
    find<HTMLTextAreaElement>('bridges-input').value = '  \n ';
    find('btn-save-bridges').click();
    await settle();
    expect(shell.callsOf('setup_bridges')).toHaveLength(0);
  });

  it('sends the text trimmed at both ends only, unchecked, then shows it saved for 2 s', async () => {
    shell.on('setup_bridges', () => ({}));
    await build();
    find<HTMLTextAreaElement>('bridges-input').value = '\n  any line\n\n  another  \n';
    find('btn-save-bridges').click();
    expect(find('btn-save-bridges').textContent).toBe('...');
    await settle();
    expect(shell.callsOf('setup_bridges')[0]?.args).toEqual({ bridges: 'any line\n\n  another', skip: false });
    expect(find('btn-save-bridges').textContent).toBe('Bridges enregistrées');
    expect(find<HTMLButtonElement>('btn-save-bridges').disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(find('btn-save-bridges').textContent).toBe('Enregistrer les bridges');
    expect(find<HTMLButtonElement>('btn-save-bridges').disabled).toBe(false);
    expect(find<HTMLTextAreaElement>('bridges-input').value).toBe('\n  any line\n\n  another  \n');
  });

  it('restores the button at once when the box refuses and tells why, until the next save', async () => {
    shell.on('setup_bridges', () => {
      throw 'POST /api/bridges failed';
    });
    await build();
    find<HTMLTextAreaElement>('bridges-input').value = 'x';
    find('btn-save-bridges').click();
    await settle();
    expect(find('btn-save-bridges').textContent).toBe('Enregistrer les bridges');
    expect(find<HTMLButtonElement>('btn-save-bridges').disabled).toBe(false);
    expect(find('bridges-save-error').textContent).toBe('POST /api/bridges failed');
    expect(find('bridges-save-error').style.display).toBe('block');

    shell.on('setup_bridges', () => ({}));
    find('btn-save-bridges').click();
    expect(find('bridges-save-error').style.display).toBe('none');
  });

  it('opens the bridges page through the link opener', async () => {
    await build();
    find('settings-bridges-link').click();
    expect(shell.callsOf('opener:open_url')[0]?.args).toEqual({
      url: 'https://bridges.torproject.org/bridges/en?transport=obfs4',
    });
  });
});

describe('the Wi-Fi group', () => {
  const scanButton = (): HTMLElement => find('btn-scan-wifi');
  const results = (): HTMLElement => find('wifi-scan-results');

  it('walks idle, scanning, results and back to idle', async () => {
    const scans = shell.deferred('scan_wifi');
    await build();
    expect(scanButton().textContent).toBe('Scanner');
    scanButton().click();
    expect(scanButton().textContent).toBe('Annuler');
    expect(results().querySelector('.waiting-spinner')).not.toBeNull();
    scans[0]?.resolve([
      { ssid: 'B', signal: 20, security: 'WPA2' },
      { ssid: 'A', signal: 95, security: 'WPA3' },
    ]);
    await settle();
    expect(Array.from(results().querySelectorAll('.wifi-network')).map((row) => row.textContent)).toEqual([
      'BWPA2',
      'AWPA3',
    ]);
    expect(scanButton().textContent).toBe('Annuler');
    scanButton().click();
    expect(results().childElementCount).toBe(0);
    expect(scanButton().textContent).toBe('Scanner');
  });

  it('shows the no-network line for an empty list, and the failure line in red', async () => {
    shell.on('scan_wifi', () => []);
    await build();
    scanButton().click();
    await settle();
    expect(results().textContent).toBe('Aucun réseau trouvé');
    scanButton().click();
    shell.on('scan_wifi', () => {
      throw 'error sending request';
    });
    scanButton().click();
    await settle();
    expect(results().textContent).toBe('Échec du scan WiFi. Réessayez dans 30 secondes.');
    expect((results().firstElementChild as HTMLElement).style.color).toBe('var(--red)');
    expect(scanButton().textContent).toBe('Scanner');
  });

  it.each([
    ['a list', (pending: { resolve: (v: unknown) => void }) => pending.resolve([{ ssid: 'A', signal: 1, security: '' }])],
    ['a failure', (pending: { reject: (v: unknown) => void }) => pending.reject('late')],
  ])('drops the outcome of a cancelled scan, even %s', async (_case, settleScan) => {
    const scans = shell.deferred('scan_wifi');
    await build();
    scanButton().click();
    scanButton().click();
    settleScan(scans[0] as never);
    await settle();
    expect(results().childElementCount).toBe(0);
    expect(scanButton().textContent).toBe('Scanner');
  });

  it("counts only the newest scan's answer after a cancel and a rescan", async () => {
    const scans = shell.deferred('scan_wifi');
    await build();
    scanButton().click();
    scanButton().click();
    scanButton().click();
    scans[0]?.resolve([{ ssid: 'old', signal: 1, security: '' }]);
    await settle();
    expect(results().querySelector('.waiting-spinner')).not.toBeNull();
    scans[1]?.resolve([{ ssid: 'new', signal: 1, security: '' }]);
    await settle();
    expect(results().textContent).toBe('new');
  });

  async function openForm(ssid = '<b>Café</b>'): Promise<void> {
    shell.on('scan_wifi', () => [{ ssid, signal: 70, security: 'WPA2' }]);
    await build();
    scanButton().click();
    await settle();
    (results().querySelector('.wifi-network') as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(150);
  }

  it('opens the password form for the chosen network, its name shown as text, and goes back to the list', async () => {
    await openForm();
    expect(scanButton().style.display).toBe('none');
    expect(results().querySelector('label')?.textContent).toBe('<b>Café</b>');
    expect(results().querySelector('b')).toBeNull();
    expect(document.activeElement?.id).toBe('wifi-password');
    expect(find<HTMLInputElement>('wifi-password').placeholder).toBe('Mot de passe');
    find('btn-wifi-back').click();
    expect(results().querySelectorAll('.wifi-network')).toHaveLength(1);
    expect(scanButton().style.display).toBe('');
    expect(scanButton().textContent).toBe('Annuler');
  });

  it.each([
    ['the polls run out', 'wifi_connection_failed', 'Impossible de se connecter au réseau. Vérifiez le mot de passe.'],
    ['the back end refuses', 'POST /api/wifi failed (HTTP status 400): {}', 'POST /api/wifi failed (HTTP status 400): {}'],
    ['the failure has no text', '', 'Impossible de se connecter au réseau. Vérifiez le mot de passe.'],
  ])('shows why a connection failed when %s', async (_case, rejection, shown) => {
    await openForm();
    shell.on('setup_wifi', () => {
      throw rejection;
    });
    find('btn-connect-wifi').click();
    await settle();
    expect(find('wifi-connect-error').textContent).toBe(shown);
    expect(find('wifi-connect-error').style.display).toBe('block');
    expect(find('btn-connect-wifi').textContent).toBe('Se connecter');
    expect(find<HTMLButtonElement>('btn-connect-wifi').disabled).toBe(false);
  });

  it('connects with the password as typed, an empty one included, and ends in done', async () => {
    await openForm('Maison');
    shell.on('setup_wifi', () => ({})).on('get_status', () => statusOf({ wifi_ssid: 'Maison' }));
    find('btn-connect-wifi').click();
    expect(find('btn-connect-wifi').textContent).toBe('Connexion en cours…');
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.callsOf('setup_wifi')[0]?.args).toEqual({ ssid: 'Maison', password: '' });
    await vi.advanceTimersByTimeAsync(150);
    expect(results().textContent).toBe('Connecté au réseau WiFi');
    expect(scanButton().style.display).toBe('');
    expect(scanButton().textContent).toBe('Scanner');
  });
});

describe('the toggles', () => {
  const killSwitch = (): HTMLElement => find('toggle-killswitch');
  const autostart = (): HTMLElement => find('toggle-autostart');

  it('shows the kill switch on once asked, flips at once, and sends the opposite command', async () => {
    shell.on('is_kill_switch_enabled', () => true).on('disable_kill_switch', () => null);
    await build();
    expect([killSwitch().dataset.enabled, killSwitch().classList.contains('active')]).toEqual(['true', true]);
    killSwitch().click();
    expect(killSwitch().dataset.enabled).toBe('false');
    await settle();
    expect(shell.callsOf('disable_kill_switch')).toHaveLength(1);
    expect([killSwitch().dataset.enabled, killSwitch().classList.contains('active')]).toEqual(['false', false]);
  });

  it.each([
    ['off, as it is', false, 'false'],
    ['on, when the back end still holds it on', true, 'true'],
  ])('after a refused switch-on tells why and shows it %s', async (_case, heldAfter, shown) => {
    let asked = 0;
    shell
      .on('is_kill_switch_enabled', () => (asked++ === 0 ? false : heldAfter))
      .on('enable_kill_switch', () => {
        throw 'nft: Operation not permitted';
      });
    await build();
    killSwitch().click();
    expect(killSwitch().dataset.enabled).toBe('true');
    await settle();
    expect(shell.callsOf('is_kill_switch_enabled')).toHaveLength(2);
    expect(killSwitch().dataset.enabled).toBe(shown);
    expect(killSwitch().classList.contains('active')).toBe(heldAfter);
    const error = find('killswitch-error');
    expect([error.textContent, error.style.display]).toEqual(['nft: Operation not permitted', 'block']);

    // The next click starts afresh, without the old refusal.
    shell.on('enable_kill_switch', () => null).on('disable_kill_switch', () => null);
    killSwitch().click();
    expect(error.style.display).toBe('none');
  });

  it('lets only the newest click set the toggle after a refusal', async () => {
    const enables = shell.deferred('enable_kill_switch');
    shell.on('disable_kill_switch', () => null);
    await build();
    killSwitch().click();
    killSwitch().click();
    enables[0]?.reject('late refusal');
    await settle();
    expect(killSwitch().dataset.enabled).toBe('false');
    expect(shell.callsOf('is_kill_switch_enabled')).toHaveLength(1);
    expect(find('killswitch-error').style.display).toBe('none');
  });

  it('on macOS dims the kill switch, never asks it and ignores clicks', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    await build();
    expect(killSwitch().className).toBe('toggle disabled');
    expect(content().querySelector('.info-tip')?.getAttribute('data-tip')).toBe(
      'Non disponible sur macOS pour le moment.',
    );
    killSwitch().click();
    await settle();
    expect(shell.calls.filter((call) => call.command.includes('kill_switch'))).toHaveLength(0);
  });

  it('explains the kill switch elsewhere', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Win32');
    await build();
    expect(content().querySelector('.info-tip')?.getAttribute('data-tip')).toBe(
      'Bloque tout le trafic Internet si le boîtier est déconnecté. Nécessite les droits administrateur.',
    );
  });

  it('flips launch at login only once the shell has done it', async () => {
    const enables = shell.deferred('autostart:enable');
    await build();
    autostart().click();
    autostart().click();
    expect(shell.callsOf('autostart:enable')).toHaveLength(2);
    expect(autostart().dataset.enabled).toBe('false');
    enables[0]?.resolve(null);
    await settle();
    expect([autostart().dataset.enabled, autostart().classList.contains('active')]).toEqual(['true', true]);
    enables[1]?.reject('denied');
    await settle();
    expect(autostart().dataset.enabled).toBe('true');
  });

  it('leaves both toggles off when asking fails', async () => {
    shell
      .on('is_kill_switch_enabled', () => {
        throw 'x';
      })
      .on('autostart:is_enabled', () => {
        throw 'Command autostart:is_enabled not allowed by ACL';
      });
    await build();
    expect([killSwitch().dataset.enabled, autostart().dataset.enabled]).toEqual(['false', 'false']);
  });
});

describe('the language group', () => {
  it('rebuilds the whole page in the other language, and does nothing for the one in force', async () => {
    shell.on('scan_wifi', () => []);
    await build();
    const frButton = content().querySelector<HTMLElement>('.lang-btn[data-locale="fr"]') as HTMLElement;
    expect(frButton.classList.contains('lang-btn-active')).toBe(true);
    expect(frButton.querySelector('svg')).not.toBeNull();
    find('btn-scan-wifi').click();
    await settle();
    frButton.click();
    expect(find('btn-scan-wifi').textContent).toBe('Annuler');

    (content().querySelector('.lang-btn[data-locale="en"]') as HTMLElement).click();
    expect(localStorage.getItem('halvane-locale')).toBe('en');
    expect(find('btn-scan-wifi').textContent).toBe('Scan');
    expect(find('wifi-scan-results').childElementCount).toBe(0);
    expect(document.querySelector('#settings-screen h1')?.textContent).toBe('Settings');
    expect(document.querySelector('#lang-switcher .lang-btn-active')?.getAttribute('data-locale')).toBe('en');
    expect(content().querySelector('.lang-btn-active')?.getAttribute('data-locale')).toBe('en');
  });
});

describe('the update checks', () => {
  it.each([
    [{ available: true, version: '1.1.0', date: null, body: null }, 'update-available', 'Nouvelle version disponible (v1.1.0)'],
    [{ available: false, version: null, date: null, body: null }, 'update-ok', 'Application à jour'],
  ])('reads the application check %j', async (answer, className, text) => {
    shell.on('check_for_updates', () => answer);
    await build();
    find('btn-check-update').click();
    expect(find<HTMLButtonElement>('btn-check-update').disabled).toBe(true);
    expect(find('btn-check-update').querySelector('.waiting-spinner')).not.toBeNull();
    await settle();
    expect(find('app-update-status').className).toBe(`update-status-line ${className}`);
    expect(find('app-update-status').textContent).toBe(text);
    expect(find('btn-check-update').textContent).toBe('Vérifier');
  });

  it('shows the box changelog as text, line by line, and reports failures', async () => {
    shell.on('pi_update_check', () => ({ available: true, version: '2.0', changelog: 'one\n<b>two</b>' }));
    shell.on('check_for_updates', () => {
      throw 'Erreur vérification MAJ : timeout';
    });
    await build();
    find('btn-check-pi-update').click();
    find('btn-check-update').click();
    await settle();
    const line = find('pi-update-status');
    expect(line.className).toBe('update-status-line update-available');
    expect(line.firstChild?.textContent).toBe('Mise à jour du boîtier disponible (v2.0)');
    const changelog = line.querySelector('div') as HTMLElement;
    expect(changelog.textContent).toBe('one\n<b>two</b>');
    expect(changelog.style.whiteSpace).toBe('pre-line');
    expect(find('app-update-status').className).toBe('update-status-line update-error');
    expect(find('app-update-status').textContent).toBe('Impossible de vérifier les mises à jour');
  });

  it('keeps an earlier build\'s late answer off a page built afresh', async () => {
    const checks = shell.deferred('check_for_updates');
    await build();
    find('btn-check-update').click();
    await build();
    checks[0]?.resolve({ available: true, version: '9.9.9', date: null, body: null });
    await settle();
    expect(find('app-update-status').className).toBe('update-status-line');
    expect(find('app-update-status').textContent).toBe('');
    expect(find('btn-check-update').textContent).toBe('Vérifier');
  });

  it('reports a box without an update as up to date', async () => {
    shell.on('pi_update_check', () => ({ available: false }));
    await build();
    find('btn-check-pi-update').click();
    await settle();
    expect(find('pi-update-status').textContent).toBe('Boîtier à jour');
  });
});
