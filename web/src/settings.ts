// The settings page: bridges, Wi-Fi network, kill switch, launch at login, language and the two
// update checks. Each build starts afresh; handlers act only on the elements of their own build.

import {
  checkForUpdates,
  disableAutostart,
  disableKillSwitch,
  enableAutostart,
  enableKillSwitch,
  isAutostartEnabled,
  isKillSwitchEnabled,
  openInBrowser,
  piUpdateCheck,
  scanWifi,
  setupBridges,
  setupWifi,
  WIFI_CONNECTION_FAILED,
} from './backend';
import { byId, el, failureText, fromMarkup, hide, show, smallSpinner, within } from './dom';
import { markActiveLanguage, setLocale, storedLocale, translate } from './i18n';
import { BRIDGES_URL } from './links';
import { passwordField } from './password';
import { signalBars } from './setup';
import type { WifiNetwork } from './types';
import { detectPlatform } from './waiting';

export const SAVED_STATE_MS = 2000;
export const FADE_OUT_MS = 150;

export type WifiState = 'idle' | 'scanning' | 'results' | 'form' | 'done';

function settingsContent(): HTMLElement {
  return byId('settings-content');
}

export function renderSettings(): void {
  const content = settingsContent();
  const onMacos = detectPlatform() === 'macos';
  const language = storedLocale();
  content.replaceChildren(
    bridgesGroup(),
    wifiGroup(),
    killSwitchGroup(onMacos),
    autostartGroup(),
    languageGroup(language),
    updatesGroup(),
  );
  bindBridges(content);
  bindWifi(content);
  bindKillSwitch(content, onMacos);
  bindAutostart(content);
  bindLanguage(content, language);
  bindUpdates(content);
}

function group(children: Array<Node | string>): HTMLElement {
  return el('div', { className: 'settings-group' }, children);
}

function groupTitle(key: string, inline = true): HTMLElement {
  return el(inline ? 'span' : 'div', {
    className: 'settings-group-title',
    style: 'margin-bottom:0',
    text: translate(key),
  });
}

// ---- bridges ----

function bridgesGroup(): HTMLElement {
  const hint = el('p', { className: 'status-label', style: 'margin-bottom:10px;font-size:0.75rem' });
  const link =
    `<a href="#" id="settings-bridges-link" class="bridges-link">${translate('settings.bridges_hint_link')}</a>`;
  // Only the page's own texts are in this markup.
  hint.innerHTML = translate('settings.bridges_hint', [['link', link]]);
  return group([
    el('div', { className: 'settings-group-title', text: translate('settings.bridges') }),
    hint,
    el('div', { className: 'form-group' }, [
      el('textarea', {
        id: 'bridges-input',
        style:
          'width:100%;padding:10px 12px;background:var(--glass);border:1px solid var(--glass-border);' +
          'border-radius:var(--radius-sm);color:var(--text);font-size:0.8125rem;' +
          'font-family:ui-monospace,monospace;resize:vertical;outline:none',
        attrs: { rows: '3', placeholder: 'obfs4 192.168.1.1:1234 abcdef...', spellcheck: 'false' },
      }),
    ]),
    el('button', {
      id: 'btn-save-bridges',
      className: 'btn-primary',
      style: 'width:100%',
      text: translate('settings.bridges_save'),
    }),
    failureSlot('bridges-save-error'),
  ]);
}

// Where a group tells why the back end or the box refused what the user asked for.
function failureSlot(id: string): HTMLElement {
  return el('div', { id, className: 'settings-error', style: 'display:none' });
}

function showFailure(slot: HTMLElement, failure: unknown): void {
  const message = failureText(failure);
  slot.textContent = message !== '' ? message : translate('setup.error.generic');
  show(slot);
}

function bindBridges(content: HTMLElement): void {
  const input = within<HTMLTextAreaElement>(content, 'bridges-input') as HTMLTextAreaElement;
  const save = within<HTMLButtonElement>(content, 'btn-save-bridges') as HTMLButtonElement;
  const failure = within(content, 'bridges-save-error') as HTMLElement;
  within(content, 'settings-bridges-link')?.addEventListener('click', (event) => {
    event.preventDefault();
    openInBrowser(BRIDGES_URL).catch(() => undefined);
  });
  save.addEventListener('click', async () => {
    const text = input.value.trim();
    if (text === '') return;
    save.disabled = true;
    save.textContent = '...';
    hide(failure);
    try {
      await setupBridges(text, false);
    } catch (refusal) {
      save.disabled = false;
      save.textContent = translate('settings.bridges_save');
      showFailure(failure, refusal);
      return;
    }
    save.textContent = translate('settings.bridges_saved');
    setTimeout(() => {
      save.disabled = false;
      save.textContent = translate('settings.bridges_save');
    }, SAVED_STATE_MS);
  });
}

// ---- Wi-Fi ----

function wifiGroup(): HTMLElement {
  return group([
    el('div', { className: 'settings-row', style: 'margin-bottom:0' }, [
      groupTitle('settings.wifi'),
      el('button', {
        id: 'btn-scan-wifi',
        className: 'btn-secondary',
        style: 'padding:4px 12px;font-size:0.8125rem',
        text: translate('settings.wifi_scan'),
      }),
    ]),
    el('div', { id: 'wifi-scan-results' }),
  ]);
}

function smallParagraph(key: string, colour?: string): HTMLElement {
  return el('p', {
    className: 'status-label',
    style: `font-size:0.8125rem${colour ? `;color:${colour}` : ''}`,
    text: translate(key),
  });
}

function bindWifi(content: HTMLElement): void {
  const scanButton = within<HTMLButtonElement>(content, 'btn-scan-wifi') as HTMLButtonElement;
  const results = within(content, 'wifi-scan-results') as HTMLElement;
  let state: WifiState = 'idle';
  let networks: WifiNetwork[] = [];
  let chosenSsid = '';
  // Each scan gets a number; an answer counts only for the newest scan, while it is awaited.
  let scanNumber = 0;

  const enter = (next: WifiState): void => {
    state = next;
  };

  const fadeSwap = (fill: () => void): void => {
    results.classList.add('fade-out');
    setTimeout(() => {
      fill();
      results.classList.remove('fade-out');
      results.classList.add('fade-in');
    }, FADE_OUT_MS);
  };

  const showIdle = (): void => {
    enter('idle');
    results.replaceChildren();
    scanButton.textContent = translate('settings.wifi_scan');
  };

  const showResults = (): void => {
    enter('results');
    results.replaceChildren(
      networks.length === 0 ? smallParagraph('settings.wifi_no_networks') : networkList(networks, choose),
    );
    scanButton.textContent = translate('settings.wifi_clear');
    show(scanButton, '');
  };

  const startScan = async (): Promise<void> => {
    const mine = ++scanNumber;
    enter('scanning');
    scanButton.textContent = translate('settings.wifi_cancel');
    results.replaceChildren(el('div', { className: 'waiting-spinner', style: 'width:20px;height:20px;margin:8px auto' }));
    let answer: WifiNetwork[];
    try {
      answer = await scanWifi();
    } catch {
      if (mine !== scanNumber || state !== 'scanning') return;
      enter('idle');
      results.replaceChildren(smallParagraph('settings.wifi_scan_failed', 'var(--red)'));
      scanButton.textContent = translate('settings.wifi_scan');
      return;
    }
    if (mine !== scanNumber || state !== 'scanning') return;
    networks = Array.isArray(answer) ? answer : [];
    showResults();
  };

  const choose = (ssid: string): void => {
    chosenSsid = ssid;
    enter('form');
    hide(scanButton);
    fadeSwap(() => {
      results.replaceChildren(wifiForm(ssid));
      bindForm();
      within<HTMLInputElement>(results, 'wifi-password')?.focus();
    });
  };

  const bindForm = (): void => {
    const password = within<HTMLInputElement>(results, 'wifi-password') as HTMLInputElement;
    const connect = within<HTMLButtonElement>(results, 'btn-connect-wifi') as HTMLButtonElement;
    const back = within<HTMLButtonElement>(results, 'btn-wifi-back') as HTMLButtonElement;
    const errorSlot = within(results, 'wifi-connect-error') as HTMLElement;

    // Back returns to the list this form was chosen from, without a new scan.
    back.addEventListener('click', () => {
      if (state === 'form') showResults();
    });

    connect.addEventListener('click', async () => {
      hide(errorSlot);
      connect.disabled = true;
      connect.textContent = translate('settings.wifi_connecting');
      try {
        await setupWifi(chosenSsid, password.value);
      } catch (failure) {
        connect.disabled = false;
        connect.textContent = translate('settings.wifi_connect');
        const message = failureText(failure);
        errorSlot.textContent =
          message === '' || message === WIFI_CONNECTION_FAILED ? translate('settings.wifi_connect_failed') : message;
        show(errorSlot);
        return;
      }
      if (state !== 'form') return;
      enter('done');
      fadeSwap(() => results.replaceChildren(smallParagraph('settings.wifi_connected', 'var(--accent)')));
      scanButton.textContent = translate('settings.wifi_scan');
      show(scanButton, '');
    });
  };

  scanButton.addEventListener('click', () => {
    switch (state) {
      case 'idle':
      case 'done':
        void startScan();
        break;
      case 'scanning':
        scanNumber++;
        showIdle();
        break;
      case 'results':
        showIdle();
        break;
      case 'form':
        break;
    }
  });
}

function networkList(networks: WifiNetwork[], choose: (ssid: string) => void): DocumentFragment {
  const list = document.createDocumentFragment();
  for (const network of networks) {
    const ssid = String(network.ssid ?? '');
    const rowElement = el('div', { className: 'status-row wifi-network', style: 'cursor:pointer' }, [
      el('div', { style: 'display:flex;align-items:center;gap:8px;min-width:0' }, [
        fromMarkup(signalBars(Number(network.signal) || 0)),
        el('span', { className: 'status-value', style: 'font-size:0.8125rem;overflow-wrap:anywhere', text: ssid }),
      ]),
      el('span', {
        className: 'status-label',
        style: 'font-size:0.6875rem;flex-shrink:0;margin-left:8px',
        text: String(network.security ?? ''),
      }),
    ]);
    rowElement.addEventListener('click', () => choose(ssid));
    list.appendChild(rowElement);
  }
  return list;
}

function wifiForm(ssid: string): HTMLElement {
  return el('div', {}, [
    el('div', { className: 'form-group password-field' }, [
      el('label', {
        style: 'font-size:0.8125rem;color:var(--text-secondary)',
        text: ssid,
        attrs: { for: 'wifi-password' },
      }),
      passwordField('wifi-password', 'Mot de passe'),
    ]),
    el('div', { className: 'form-actions', style: 'display:flex;gap:8px' }, [
      el('button', { id: 'btn-wifi-back', className: 'btn-secondary', style: 'flex:1', text: translate('setup.back') }),
      el('button', {
        id: 'btn-connect-wifi',
        className: 'btn-primary',
        style: 'flex:2',
        text: translate('settings.wifi_connect'),
      }),
    ]),
    el('div', {
      id: 'wifi-connect-error',
      style: 'display:none;margin-top:8px;color:#fca5a5;font-size:0.8125rem',
    }),
  ]);
}

// ---- kill switch and launch at login ----

function toggle(id: string, extraClass = ''): HTMLElement {
  return el('div', {
    id,
    className: `toggle${extraClass ? ` ${extraClass}` : ''}`,
    attrs: { 'data-enabled': 'false' },
  });
}

function setToggle(element: HTMLElement, on: boolean): void {
  element.dataset.enabled = String(on);
  element.classList.toggle('active', on);
}

function killSwitchGroup(onMacos: boolean): HTMLElement {
  const tip = onMacos
    ? translate('killswitch.macos_unavailable')
    : `${translate('killswitch.description')} ${translate('killswitch.requires_admin')}`;
  return group([
    el('div', { className: 'settings-row' }, [
      el('div', { style: 'display:flex;align-items:center;gap:6px' }, [
        groupTitle('killswitch.title'),
        el('span', { className: 'info-tip', text: 'ⓘ', attrs: { 'data-tip': tip } }),
      ]),
      toggle('toggle-killswitch', onMacos ? 'disabled' : ''),
    ]),
    failureSlot('killswitch-error'),
  ]);
}

function bindKillSwitch(content: HTMLElement, onMacos: boolean): void {
  if (onMacos) return;
  const element = within(content, 'toggle-killswitch') as HTMLElement;
  const failure = within(content, 'killswitch-error') as HTMLElement;
  isKillSwitchEnabled().then(
    (on) => setToggle(element, on === true),
    () => undefined,
  );
  // Each click gets a number: only the newest one may still change the toggle.
  let clicks = 0;
  // Flips at once. When the back end refuses, the toggle shows what the back end now holds,
  // never the page's own guess, and the refusal is told beside it.
  element.addEventListener('click', () => {
    const mine = ++clicks;
    const wasOn = element.dataset.enabled === 'true';
    setToggle(element, !wasOn);
    hide(failure);
    (wasOn ? disableKillSwitch() : enableKillSwitch()).catch(async (refusal) => {
      if (mine !== clicks) return;
      showFailure(failure, refusal);
      let nowOn = wasOn;
      try {
        nowOn = (await isKillSwitchEnabled()) === true;
      } catch {
        // Not readable: it stays as it was before the click.
      }
      if (mine === clicks) setToggle(element, nowOn);
    });
  });
}

function autostartGroup(): HTMLElement {
  return group([
    el('div', { className: 'settings-row' }, [
      el('div', { style: 'display:flex;align-items:center;gap:6px' }, [groupTitle('settings.autostart')]),
      toggle('toggle-autostart'),
    ]),
  ]);
}

function bindAutostart(content: HTMLElement): void {
  const element = within(content, 'toggle-autostart') as HTMLElement;
  isAutostartEnabled().then(
    (on) => setToggle(element, on === true),
    () => undefined,
  );
  // Flips only once the shell has done it.
  element.addEventListener('click', () => {
    const wasOn = element.dataset.enabled === 'true';
    (wasOn ? disableAutostart() : enableAutostart()).then(
      () => setToggle(element, !wasOn),
      () => undefined,
    );
  });
}

// ---- language ----

function languageGroup(language: string): HTMLElement {
  const buttons = ['fr', 'en'].map((locale) => {
    const button = el('button', {
      className: `lang-btn${locale === language ? ' lang-btn-active' : ''}`,
      attrs: { 'data-locale': locale, 'aria-label': locale },
    });
    // The same flags as the floating switcher's, taken from the document.
    const flag = document.querySelector(`#lang-switcher .lang-btn[data-locale="${locale}"] svg`);
    if (flag) button.append(flag.cloneNode(true));
    return button;
  });
  return group([
    el('div', { className: 'settings-row', style: 'margin-bottom:0' }, [
      groupTitle('settings.language', false),
      el('div', { style: 'display:flex;gap:8px' }, buttons),
    ]),
  ]);
}

function bindLanguage(content: HTMLElement, language: string): void {
  for (const button of content.querySelectorAll<HTMLElement>('.lang-btn')) {
    button.addEventListener('click', () => {
      const locale = button.dataset.locale ?? '';
      if (locale === language) return;
      setLocale(locale);
      markActiveLanguage();
      renderSettings();
    });
  }
}

// ---- updates ----

function updatesGroup(): HTMLElement {
  const checkButton = (id: string): HTMLElement =>
    el('button', { id, className: 'btn-secondary btn-check', text: translate('settings.check_update') });
  return group([
    el('div', { className: 'settings-group-title', text: translate('settings.app_update') }),
    el('div', { className: 'settings-row', style: 'margin-bottom:0' }, [
      el('span', { className: 'settings-label', text: translate('settings.app_update_label') }),
      checkButton('btn-check-update'),
    ]),
    el('div', { id: 'app-update-status', className: 'update-status-line' }),
    el('div', { className: 'settings-row', style: 'margin-top:10px;margin-bottom:0' }, [
      el('span', { className: 'settings-label', text: translate('settings.pi_update_label') }),
      checkButton('btn-check-pi-update'),
    ]),
    el('div', { id: 'pi-update-status', className: 'update-status-line' }),
  ]);
}

type CheckOutcome = { className: string; children: Array<Node | string> };

function bindCheck(button: HTMLButtonElement, line: HTMLElement, check: () => Promise<CheckOutcome>): void {
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.replaceChildren(smallSpinner(14));
    line.replaceChildren();
    line.className = 'update-status-line';
    let outcome: CheckOutcome;
    try {
      outcome = await check();
    } catch {
      outcome = { className: 'update-error', children: [translate('settings.update_error')] };
    }
    line.className = `update-status-line ${outcome.className}`;
    line.replaceChildren(...outcome.children);
    button.disabled = false;
    button.textContent = translate('settings.check_update');
  });
}

function bindUpdates(content: HTMLElement): void {
  bindCheck(
    within<HTMLButtonElement>(content, 'btn-check-update') as HTMLButtonElement,
    within(content, 'app-update-status') as HTMLElement,
    async () => {
      const result = await checkForUpdates();
      if (result && result.available === true) {
        return {
          className: 'update-available',
          children: [`${translate('settings.update_available')} (v${String(result.version ?? '')})`],
        };
      }
      return { className: 'update-ok', children: [translate('settings.up_to_date')] };
    },
  );
  bindCheck(
    within<HTMLButtonElement>(content, 'btn-check-pi-update') as HTMLButtonElement,
    within(content, 'pi-update-status') as HTMLElement,
    async () => {
      const info = await piUpdateCheck();
      if (info && info.available === true) {
        const children: Array<Node | string> = [
          `${translate('settings.pi_update_available')} (v${String(info.version ?? '')})`,
        ];
        if (info.changelog) {
          children.push(
            el('div', {
              style: 'font-size:0.6875rem;color:var(--text-secondary);margin-top:1px;white-space:pre-line',
              text: String(info.changelog),
            }),
          );
        }
        return { className: 'update-available', children };
      }
      return { className: 'update-ok', children: [translate('settings.pi_up_to_date')] };
    },
  );
}
