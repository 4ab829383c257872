import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from './testing/fake-shell';
import type { UsbCheckResult } from './types';
import { detectPlatform, renderDiagnostics, runUsbCheck } from './waiting';

function onPlatform(platform: string, userAgent = 'Mozilla/5.0'): void {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
}

afterEach(() => vi.restoreAllMocks());

describe('detectPlatform', () => {
  it.each([
    ['Win32', '', 'windows'],
    ['MacIntel', '', 'macos'],
    ['Linux x86_64', '', 'linux'],
    ['', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['win32', '', 'linux'],
  ])('platform %j with agent %j is %s', (platform, agent, expected) => {
    onPlatform(platform, agent);
    expect(detectPlatform()).toBe(expected);
  });
});

describe('the diagnostics card', () => {
  const WINDOWS_HELP =
    'Driver manquant ?1. Ouvrez le Gestionnaire de périphériques' +
    '2. Cherchez un périphérique "Unknown" avec VID 0525 / PID A4A2' +
    '3. Clic droit → Mettre à jour le pilote' +
    '4. Choisir parmi une liste → Microsoft → USB NCM Compatible Device';

  function cardFor(result: UsbCheckResult | null): HTMLElement {
    const container = document.createElement('div');
    container.innerHTML = '<div class="waiting-spinner"></div><p id="waiting-message"></p>';
    renderDiagnostics(container, result);
    return container;
  }

  it.each<[string, UsbCheckResult, string]>([
    [
      'a found interface',
      { platform: 'windows', interface_found: true, interface_name: 'usb0/RNDIS' },
      'Diagnostic USBInterface réseau détectée (usb0/RNDIS).Le boîtier est peut-être en cours de démarrage. Patientez quelques secondes.',
    ],
    [
      'a found interface without a name',
      { platform: 'windows', interface_found: true, interface_name: null },
      'Diagnostic USBInterface réseau détectée (inconnue).Le boîtier est peut-être en cours de démarrage. Patientez quelques secondes.',
    ],
    [
      'no interface on Windows',
      { platform: 'windows', interface_found: false },
      `Diagnostic USBAucune interface réseau Halvane détectée.${WINDOWS_HELP}`,
    ],
    [
      'no interface elsewhere',
      { platform: 'linux', interface_found: false },
      'Diagnostic USBAucune interface réseau Halvane détectée.Vérifiez que le câble USB-C est bien branché et que le boîtier est alimenté.',
    ],
  ])('reads %s, replacing the waiting content', (_case, result, text) => {
    const container = cardFor(result);
    expect(container.querySelector('#waiting-message')).toBeNull();
    expect(container.textContent).toBe(text);
  });

  it('takes the detected platform when the result names none, and shows names as text', () => {
    onPlatform('Win32');
    expect(cardFor({ platform: '', interface_found: false }).textContent).toContain('Driver manquant ?');
    const named = cardFor({ platform: 'windows', interface_found: true, interface_name: '<b>x</b>' });
    expect(named.querySelector('b')).toBeNull();
    expect(named.textContent).toContain('(<b>x</b>)');
  });

  it('shows a warning when there is no result at all', () => {
    expect(cardFor(null).innerHTML).toBe('<div class="alert alert-warning">Impossible de lancer les diagnostics.</div>');
  });

  it('turns a refused check on Windows into the not-found card with the driver steps', async () => {
    onPlatform('Win32');
    new FakeShell()
      .on('check_usb_interface', () => {
        throw 'Failed to run ipconfig: No such file or directory (os error 2)';
      })
      .install();
    const result = await runUsbCheck();
    expect(result).toEqual({
      platform: 'windows',
      interface_found: false,
      error: 'Failed to run ipconfig: No such file or directory (os error 2)',
    });
    expect(cardFor(result).textContent).toContain(WINDOWS_HELP);
  });
});
