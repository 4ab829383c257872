// The waiting screen's USB diagnostics: what the back end's interface check found, as a card.
// Its texts are French whatever the page's language.

import { checkUsbInterface } from './backend';
import { el } from './dom';
import type { Platform, UsbCheckResult } from './types';

export function detectPlatform(): Platform {
  const source = navigator.platform || navigator.userAgent;
  if (source.includes('Win')) return 'windows';
  if (source.includes('Mac')) return 'macos';
  return 'linux';
}

/** Runs the back end's check; a failure becomes a not-found result for this platform. */
export async function runUsbCheck(): Promise<UsbCheckResult> {
  try {
    return await checkUsbInterface();
  } catch (failure) {
    return { platform: detectPlatform(), interface_found: false, error: String(failure) };
  }
}

const WINDOWS_DRIVER_STEPS = [
  '1. Ouvrez le Gestionnaire de périphériques',
  '2. Cherchez un périphérique "Unknown" avec VID 0525 / PID A4A2',
  '3. Clic droit → Mettre à jour le pilote',
  '4. Choisir parmi une liste → Microsoft → USB NCM Compatible Device',
];

export function renderDiagnostics(container: HTMLElement, result: UsbCheckResult | null | undefined): void {
  if (!result) {
    container.replaceChildren(
      el('div', { className: 'alert alert-warning', text: 'Impossible de lancer les diagnostics.' }),
    );
    return;
  }
  const platform = result.platform ? result.platform : detectPlatform();
  const card = el('div', { className: 'card' }, [el('h2', { text: 'Diagnostic USB' })]);

  if (result.interface_found === true) {
    const name = result.interface_name ? result.interface_name : 'inconnue';
    card.append(
      el('p', { className: 'status-active', text: `Interface réseau détectée (${name}).` }),
      el('p', {
        className: 'status-label',
        text: 'Le boîtier est peut-être en cours de démarrage. Patientez quelques secondes.',
      }),
    );
  } else {
    const help = el('div', { className: 'alert alert-info', style: 'margin-top:12px' });
    if (platform === 'windows') {
      help.append(el('strong', { text: 'Driver manquant ?' }));
      for (const line of WINDOWS_DRIVER_STEPS) help.append(el('br'), line);
    } else {
      help.textContent = 'Vérifiez que le câble USB-C est bien branché et que le boîtier est alimenté.';
    }
    card.append(el('p', { className: 'status-danger', text: 'Aucune interface réseau Halvane détectée.' }), help);
  }
  container.replaceChildren(card);
}
