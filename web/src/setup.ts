// The first-setup wizard: step 1 joins a Wi-Fi network, step 2 takes obfs4 bridges or skips
// them, then the page sets tier 1 by itself and hands over to the dashboard.

import { openInBrowser, scanWifi, setupBridges, setupTier, setupWifi } from './backend';
import { parseError, showErrorBanner } from './dialogs';
import { byId, el, failureText, fromMarkup, hide, later, show, smallSpinner, within } from './dom';
import { translate } from './i18n';
import { BRIDGES_URL } from './links';
import { passwordField } from './password';
import { page } from './state';
import type { WifiNetwork } from './types';

export const FADE_OUT_MS = 150;
export const FADE_IN_MS = 200;
export const HAND_OVER_MS = 3000;

const BRIDGES_PLACEHOLDER = 'obfs4 192.168.1.1:1234 abcdef...';

let currentStep = 1;
let selectedNetwork: { ssid: string } | null = null;
let setupCompletion: (() => void) | null = null;
// Each entry into the wizard starts a new run; a hand-over belongs to the run that finished.
let wizardRun = 0;
let successShowing = false;

export function getCurrentStep(): number {
  return currentStep;
}

export function setSetupCompletion(routine: () => void): void {
  setupCompletion = routine;
}

function setupContent(): HTMLElement {
  return byId('setup-content');
}

/** Enters the wizard afresh at step 1, with the step indicator shown. */
export function startWizard(): void {
  wizardRun++;
  successShowing = false;
  show(byId('setup-steps'), '');
  goToStep(1);
}

/** Builds the current step again, in the language now in force; the success view stays. */
export function rebuildCurrentStep(): void {
  if (!successShowing) goToStep(currentStep);
}

export function goToStep(step: number): void {
  currentStep = step;
  for (const indicator of document.querySelectorAll<HTMLElement>('#setup-steps .step')) {
    indicator.classList.toggle('active', Number.parseInt(indicator.dataset.step ?? '', 10) === step);
  }
  const content = setupContent();
  content.querySelector('.error-banner')?.remove();
  content.classList.add('fade-out');
  setTimeout(() => {
    if (step === 1) renderWifiStep(content);
    else if (step === 2) renderBridgesStep(content);
    swapFadeIn(content);
  }, FADE_OUT_MS);
}

function swapFadeIn(element: HTMLElement): void {
  element.classList.remove('fade-out');
  element.classList.add('fade-in');
  setTimeout(() => element.classList.remove('fade-in'), FADE_IN_MS);
}

// ---- signal icon ----

/** Markup of a four-bar signal icon; it holds nothing but numbers computed here. */
export function signalBars(signal: number): string {
  const lit = signal >= 80 ? 4 : signal >= 60 ? 3 : signal >= 40 ? 2 : 1;
  const colour = signal >= 80 ? 'var(--accent)' : 'var(--text)';
  let bars = '';
  for (let i = 0; i < 4; i++) {
    const height = 4 + 3 * i;
    const fill = i < lit ? `fill="${colour}"` : 'fill="var(--text-muted)" opacity="0.3"';
    bars += `<rect x="${4 * i}" y="${17 - height}" width="3" height="${height}" rx="1" ${fill}/>`;
  }
  return (
    '<svg width="18" height="17" viewBox="0 0 18 17" style="vertical-align:middle;flex-shrink:0" ' +
    `aria-hidden="true">${bars}</svg>`
  );
}

// ---- step 1: Wi-Fi ----

export function renderWifiStep(container: HTMLElement): void {
  container.replaceChildren(
    el('h2', { text: translate('setup.wifi.title'), attrs: { 'data-i18n': 'setup.wifi.title' } }),
    el('div', { id: 'wifi-scan-area' }, [
      el('button', { id: 'btn-scan-wifi', className: 'btn-primary', style: 'width:100%', text: translate('setup.wifi.scan') }),
    ]),
    el('div', { id: 'wifi-networks', style: 'margin-top:12px' }),
    el('div', { id: 'wifi-form', style: 'display:none;margin-top:12px' }, [
      el('div', { className: 'form-group' }, [
        el('label', { id: 'wifi-selected-ssid', style: 'font-weight:600;font-size:0.875rem' }),
      ]),
      el('div', { className: 'form-group password-field' }, [
        el('label', {
          text: translate('setup.wifi.password'),
          attrs: { for: 'password', 'data-i18n': 'setup.wifi.password' },
        }),
        passwordField('password', '••••••••'),
      ]),
      el('div', { className: 'form-actions', style: 'display:flex;gap:8px;margin-top:24px' }, [
        el('button', { id: 'btn-wifi-back', className: 'btn-secondary', style: 'flex:1', text: translate('setup.back') }),
        el('button', {
          id: 'btn-wifi-submit',
          className: 'btn-primary',
          style: 'flex:2',
          text: translate('setup.wifi.submit'),
        }),
      ]),
      el('div', { id: 'wifi-error' }),
    ]),
  );

  const scanArea = within(container, 'wifi-scan-area') as HTMLElement;
  const scanButton = within<HTMLButtonElement>(container, 'btn-scan-wifi') as HTMLButtonElement;
  const list = within(container, 'wifi-networks') as HTMLElement;
  const form = within(container, 'wifi-form') as HTMLElement;
  const ssidLabel = within(container, 'wifi-selected-ssid') as HTMLElement;
  const password = within<HTMLInputElement>(container, 'password') as HTMLInputElement;
  const back = within<HTMLButtonElement>(container, 'btn-wifi-back') as HTMLButtonElement;
  const submit = within<HTMLButtonElement>(container, 'btn-wifi-submit') as HTMLButtonElement;

  const choose = (ssid: string): void => {
    list.classList.add('fade-out');
    scanArea.classList.add('fade-out');
    setTimeout(() => {
      hide(list);
      hide(scanArea);
      show(form);
      form.classList.remove('fade-out');
      form.classList.add('fade-in');
      ssidLabel.textContent = ssid;
      selectedNetwork = { ssid };
      password.focus();
    }, FADE_OUT_MS);
  };

  const scan = async (): Promise<void> => {
    scanButton.disabled = true;
    scanButton.textContent = '...';
    if (list.childNodes.length > 0) {
      list.classList.add('fade-out');
      await later(FADE_OUT_MS);
    }
    list.replaceChildren(el('div', { className: 'waiting-spinner', style: 'width:20px;height:20px;margin:8px auto' }));
    list.classList.remove('fade-out');
    list.classList.add('fade-in');
    try {
      const networks = await scanWifi();
      if (!Array.isArray(networks) || networks.length === 0) {
        list.replaceChildren(
          el('p', { className: 'status-label', style: 'font-size:0.8125rem', text: translate('setup.wifi.no_networks') }),
        );
      } else {
        list.replaceChildren(...networks.map((network) => networkItem(network, choose)));
      }
    } catch {
      list.replaceChildren(
        el('p', {
          className: 'status-label',
          style: 'font-size:0.8125rem;color:var(--red)',
          text: translate('setup.wifi.scan_failed'),
        }),
      );
    }
    scanButton.disabled = false;
    scanButton.textContent = translate('setup.wifi.scan');
  };

  scanButton.addEventListener('click', () => void scan());

  back.addEventListener('click', () => {
    form.classList.add('fade-out');
    setTimeout(() => {
      hide(form);
      form.classList.remove('fade-out', 'fade-in');
      show(scanArea);
      show(list);
      scanArea.classList.remove('fade-out');
      // The list fades in again by its own fade-in; its items do not rely on their entry
      // animation running again, which WebKit does not do here (see .wifi-network-item).
      list.classList.remove('fade-out');
    }, FADE_OUT_MS);
  });

  submit.addEventListener('click', async () => {
    if (!selectedNetwork) return;
    const typed = password.value;
    submit.disabled = true;
    submit.textContent = translate('setup.wifi.connecting');
    try {
      await setupWifi(selectedNetwork.ssid, typed);
    } catch (failure) {
      submit.disabled = false;
      submit.textContent = translate('setup.wifi.submit');
      showWifiFailure(failure);
      return;
    }
    goToStep(2);
  });

  void scan();
}

function networkItem(network: WifiNetwork, choose: (ssid: string) => void): HTMLElement {
  const ssid = String(network.ssid ?? '');
  const item = el('div', { className: 'card wifi-network-item', style: 'cursor:pointer;margin-bottom:6px' }, [
    el('div', { style: 'display:flex;justify-content:space-between;align-items:center' }, [
      el('div', { style: 'display:flex;align-items:center;gap:8px;min-width:0' }, [
        fromMarkup(signalBars(Number(network.signal) || 0)),
        el('span', { style: 'font-size:0.875rem;font-weight:500;overflow-wrap:anywhere', text: ssid }),
      ]),
      el('span', {
        style: 'color:var(--text-secondary);font-size:0.6875rem;flex-shrink:0;margin-left:8px',
        text: String(network.security ?? ''),
      }),
    ]),
  ]);
  item.addEventListener('click', () => choose(ssid));
  return item;
}

// A failure lands in the error slot of whatever step 1 is shown when it arrives.
function showWifiFailure(failure: unknown): void {
  const content = setupContent();
  const slot = within(content, 'wifi-error');
  if (!slot) return;
  const message = failureText(failure);
  const info = parseError(message !== '' ? message : failure);
  showErrorBanner(slot, info, () => within<HTMLButtonElement>(content, 'btn-wifi-submit')?.click(), null);
}

// ---- step 2: bridges ----

/** Does one trimmed line look like an obfs4 bridge line (transport, IPv4 address and port, fingerprint)? */
export function isBridgeLine(line: string): boolean {
  return /^obfs4\s+\d{1,3}(\.\d{1,3}){3}:\d+\s+[A-Za-z0-9+/]+/.test(line.trim());
}

/** Every non-blank line of `text` must be a bridge line. */
export function bridgesTextIsValid(text: string): boolean {
  return text
    .split('\n')
    .filter((line) => line.trim() !== '')
    .every(isBridgeLine);
}

export function renderBridgesStep(container: HTMLElement): void {
  const link = `<a href="#" id="bridges-link" class="bridges-link">${translate('setup.bridges.hint_link')}</a>`;
  const hint = el('p', { className: 'status-label', style: 'margin-bottom:12px' });
  // Only the page's own texts are in this markup.
  hint.innerHTML = translate('setup.bridges.hint', [['link', link]]);

  container.replaceChildren(
    el('h2', { text: translate('setup.bridges.title'), attrs: { 'data-i18n': 'setup.bridges.title' } }),
    hint,
    el('div', { className: 'form-group' }, [
      el('textarea', { id: 'bridges', attrs: { rows: '4', placeholder: BRIDGES_PLACEHOLDER, spellcheck: 'false' } }),
    ]),
    el('div', { style: 'display:flex;gap:8px' }, [
      el('button', { id: 'btn-bridges-back', className: 'btn-secondary', style: 'flex:1', text: translate('setup.back') }),
      el('button', {
        id: 'btn-bridges-submit',
        className: 'btn-primary',
        style: 'flex:2',
        text: translate('setup.wifi.submit'),
      }),
      el('button', {
        id: 'btn-bridges-skip',
        className: 'btn-secondary',
        style: 'flex:1',
        text: translate('setup.bridges.skip'),
        attrs: { 'data-i18n': 'setup.bridges.skip' },
      }),
    ]),
    el('p', {
      className: 'status-label',
      style: 'margin-top:16px;font-size:0.75rem;line-height:1.5',
      text: translate('setup.bridges.description'),
    }),
    el('div', { id: 'bridges-error' }),
  );

  const textArea = within<HTMLTextAreaElement>(container, 'bridges') as HTMLTextAreaElement;
  const back = within<HTMLButtonElement>(container, 'btn-bridges-back') as HTMLButtonElement;
  const submit = within<HTMLButtonElement>(container, 'btn-bridges-submit') as HTMLButtonElement;
  const skip = within<HTMLButtonElement>(container, 'btn-bridges-skip') as HTMLButtonElement;
  const buttons = [back, submit, skip];
  const setEnabled = (enabled: boolean): void => buttons.forEach((button) => (button.disabled = !enabled));

  within(container, 'bridges-link')?.addEventListener('click', (event) => {
    event.preventDefault();
    openInBrowser(BRIDGES_URL).catch(() => undefined);
  });

  back.addEventListener('click', () => goToStep(1));

  submit.addEventListener('click', async () => {
    const text = textArea.value.trim();
    const errorSlot = within(setupContent(), 'bridges-error');
    errorSlot?.replaceChildren();
    if (text === '') return;
    if (!bridgesTextIsValid(text)) {
      if (errorSlot) {
        showErrorBanner(errorSlot, {
          code: 'bridges_invalid',
          message: translate('setup.error.bridges_invalid'),
          i18nKey: 'setup.error.bridges_invalid',
        });
      }
      return;
    }
    setEnabled(false);
    submit.replaceChildren(smallSpinner(14));
    try {
      await setupBridges(text, false);
    } catch (failure) {
      setEnabled(true);
      submit.textContent = translate('setup.wifi.submit');
      showBridgesFailure(failure, true);
      return;
    }
    await finishSetup();
  });

  skip.addEventListener('click', async () => {
    setEnabled(false);
    skip.replaceChildren(smallSpinner(14));
    try {
      await setupBridges('', true);
    } catch (failure) {
      setEnabled(true);
      skip.textContent = translate('setup.bridges.skip');
      showBridgesFailure(failure, false);
      return;
    }
    await finishSetup();
  });
}

function showBridgesFailure(failure: unknown, offerRetry: boolean): void {
  const content = setupContent();
  const slot = within(content, 'bridges-error');
  if (!slot) return;
  const retry = offerRetry ? () => within<HTMLButtonElement>(content, 'btn-bridges-submit')?.click() : null;
  showErrorBanner(slot, parseError(failure), retry, () => goToStep(1));
}

// ---- the end ----

/** Sets operating tier 1, whatever comes of it, then shows the success view. */
export async function finishSetup(): Promise<void> {
  try {
    await setupTier(1, null);
  } catch {
    // The box is set up all the same; the tier is its own business from here.
  }
  showSetupSuccess();
}

const CHECK_MARK =
  '<svg width="32" height="32" viewBox="0 0 24 24" fill="none" stroke="var(--accent)" stroke-width="2.5" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><polyline points="20 6 9 17 4 12"/></svg>';

export function showSetupSuccess(): void {
  const run = wizardRun;
  successShowing = true;
  hide(byId('setup-steps'));
  const content = setupContent();
  content.classList.add('fade-out');
  setTimeout(() => {
    content.replaceChildren(
      el('div', { style: 'text-align:center;padding:60px 0' }, [
        el(
          'div',
          {
            style:
              'width:64px;height:64px;border-radius:50%;background:var(--accent-dim);display:flex;' +
              'align-items:center;justify-content:center;margin:0 auto 20px',
          },
          [fromMarkup(CHECK_MARK)],
        ),
        el('h2', { style: 'font-size:1.25rem;margin-bottom:8px', text: translate('setup.success_title') }),
        el('p', { className: 'status-label', style: 'font-size:0.875rem', text: translate('setup.success_subtitle') }),
      ]),
    );
    swapFadeIn(content);
  }, FADE_OUT_MS);
  setTimeout(() => {
    // A box that went away meanwhile keeps the page on the waiting screen.
    if (run !== wizardRun || page.currentScreen !== 'setup') return;
    setupCompletion?.();
  }, HAND_OVER_MS);
}
