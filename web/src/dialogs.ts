// The confirmation dialog, the error banner under a form, and the update notice.

import { checkForUpdates } from './backend';
import { byId, el, hide, show } from './dom';
import { translate } from './i18n';

export interface ErrorInfo {
  code: string;
  message: string;
  i18nKey: string;
}

const ERROR_KEYS: Readonly<Record<string, string>> = {
  wifi_connection_failed: 'setup.error.wifi_connection_failed',
  wifi_timeout: 'setup.error.wifi_timeout',
  bridges_invalid: 'setup.error.bridges_invalid',
  already_configured: 'setup.error.already_configured',
};

const GENERIC_KEY = 'setup.error.generic';

function keyOf(code: string): string {
  return Object.hasOwn(ERROR_KEYS, code) ? (ERROR_KEYS[code] as string) : GENERIC_KEY;
}

/** Turns a failure (a rejection text, a code of the page's own, or a parsed value) into what to show. */
export function parseError(failure: unknown): ErrorInfo {
  if (typeof failure === 'string' && Object.hasOwn(ERROR_KEYS, failure)) {
    const i18nKey = keyOf(failure);
    return { code: failure, message: translate(i18nKey), i18nKey };
  }
  let value: unknown = failure;
  if (typeof failure === 'string') {
    try {
      value = JSON.parse(failure);
    } catch {
      value = undefined;
    }
  }
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    const code = nonEmptyText(record.error) ?? 'unknown';
    const i18nKey = keyOf(code);
    const message = nonEmptyText(record.message) ?? translate(i18nKey);
    return { code, message, i18nKey };
  }
  return { code: 'unknown', message: translate(GENERIC_KEY), i18nKey: GENERIC_KEY };
}

function nonEmptyText(value: unknown): string | null {
  if (value === undefined || value === null || value === '') return null;
  return String(value);
}

/** Fills `container` with a banner for `info`, with a Retry and a Back button where asked for. */
export function showErrorBanner(
  container: HTMLElement,
  info: ErrorInfo,
  onRetry?: (() => void) | null,
  onBack?: (() => void) | null,
): void {
  const actions = el('div', { className: 'error-actions' });
  if (onRetry) {
    const retry = el('button', { className: 'btn-retry', text: translate('setup.retry'), attrs: { 'data-action': 'retry' } });
    retry.addEventListener('click', () => onRetry());
    actions.appendChild(retry);
  }
  if (onBack) {
    const back = el('button', { className: 'btn-retry', text: translate('setup.back'), attrs: { 'data-action': 'back' } });
    back.addEventListener('click', () => onBack());
    actions.appendChild(back);
  }
  const banner = el('div', { className: 'error-banner' }, [
    el('span', { className: 'error-message', text: info.message }),
    actions,
  ]);
  container.replaceChildren(banner);
}

const VARIANT_COLOURS: Readonly<Record<string, string>> = {
  danger: 'var(--red)',
  warning: 'var(--orange)',
  accent: 'var(--accent)',
};

/** Asks the user to confirm; resolves true on confirm, false on cancel or a click beside the card. */
export function confirmDialog(message: string, confirmText: string, icon: string, variant: string): Promise<boolean> {
  return openDialog(message, confirmText, icon, variant, true);
}

/** Tells the user of a failure in the page's own dialog; resolves once it is closed. */
export async function alertDialog(message: string): Promise<void> {
  await openDialog(message, translate('modal.ok'), '', 'accent', false);
}

// What lies under the dialog while it is open: none of it may take the focus or a key.
const COVERED_IDS = ['app', 'app-update-toast', 'lang-switcher'];

function setCovered(covered: boolean): void {
  for (const id of COVERED_IDS) document.getElementById(id)?.toggleAttribute('inert', covered);
}

function openDialog(
  message: string,
  confirmText: string,
  icon: string,
  variant: string,
  withCancel: boolean,
): Promise<boolean> {
  const overlay = byId('confirm-modal');
  const iconElement = byId('modal-icon');
  const cancel = byId<HTMLButtonElement>('modal-cancel');
  const confirm = byId<HTMLButtonElement>('modal-confirm');

  byId('modal-message').textContent = message;
  iconElement.textContent = icon || '';
  if (icon) show(iconElement);
  else hide(iconElement);
  confirm.textContent = confirmText;
  confirm.style.background = Object.hasOwn(VARIANT_COLOURS, variant)
    ? (VARIANT_COLOURS[variant] as string)
    : 'var(--accent)';
  show(overlay, 'flex');
  overlay.removeAttribute('inert');
  overlay.classList.add('modal-enter');
  overlay.classList.remove('modal-exit');
  cancel.textContent = translate('modal.cancel');
  if (withCancel) cancel.style.removeProperty('display');
  else hide(cancel);
  setCovered(true);

  return new Promise<boolean>((resolve) => {
    const onCancel = (): void => finish(false);
    const onConfirm = (): void => finish(true);
    const onOverlay = (event: MouseEvent): void => {
      if (event.target === overlay) finish(false);
    };
    const finish = (answer: boolean): void => {
      closeDialog(overlay);
      setCovered(false);
      cancel.removeEventListener('click', onCancel);
      confirm.removeEventListener('click', onConfirm);
      overlay.removeEventListener('click', onOverlay);
      resolve(answer);
    };
    cancel.addEventListener('click', onCancel);
    confirm.addEventListener('click', onConfirm);
    overlay.addEventListener('click', onOverlay);
    confirm.focus();
  });
}

function closeDialog(overlay: HTMLElement): void {
  // Its buttons stay drawn while it fades out; they must not be reachable meanwhile.
  overlay.toggleAttribute('inert', true);
  overlay.classList.add('modal-exit');
  overlay.classList.remove('modal-enter');
  overlay.addEventListener(
    'animationend',
    () => {
      // Only the exit animation hides it: a dialog opened again meanwhile stays open.
      if (!overlay.classList.contains('modal-exit')) return;
      hide(overlay);
      overlay.classList.remove('modal-exit');
    },
    { once: true },
  );
}

let settingsRequest: (() => void) | null = null;

/** The routine that a click on the update notice runs after dismissing it. */
export function setNoticeSettingsRequest(routine: () => void): void {
  settingsRequest = routine;
}

/** Start-up's one check for a newer version of the program; it reports nothing when it fails. */
export async function checkAppUpdateSilently(): Promise<void> {
  try {
    const result = await checkForUpdates();
    if (result && result.available === true) showUpdateToast(String(result.version ?? ''));
  } catch {
    // The settings page can check again; a failure here stays silent.
  }
}

export const TOAST_EXIT_MS = 200;

// The screens move down below the notice while it is shown, so that it covers none of their
// controls; the screens' own top padding already gives part of the room. The notice's size is
// taken from the layout, not from its sliding animation.
function makeRoomForNotice(toast: HTMLElement): void {
  const gap = 8;
  const container = document.querySelector('#app .container');
  const padding = container ? parseFloat(getComputedStyle(container).paddingTop) || 0 : 0;
  const space = Math.max(0, toast.offsetTop + toast.offsetHeight + gap - padding);
  document.body.style.setProperty('--notice-space', `${space}px`);
  document.body.classList.add('notice-shown');
}

export function showUpdateToast(version: string): void {
  const toast = byId('app-update-toast');
  const close = byId('app-update-toast-close');
  byId('app-update-toast-msg').textContent = translate('app_update.toast');
  byId('app-update-toast-version').textContent = translate('app_update.toast_version', [['version', version]]);
  toast.classList.remove('toast-exit');
  show(toast, 'flex');
  makeRoomForNotice(toast);

  const dismiss = (): void => {
    close.removeEventListener('click', onClose);
    toast.removeEventListener('click', onToast);
    toast.classList.add('toast-exit');
    setTimeout(() => {
      hide(toast);
      document.body.classList.remove('notice-shown');
    }, TOAST_EXIT_MS);
  };
  const onClose = (): void => dismiss();
  const onToast = (event: MouseEvent): void => {
    if (event.target instanceof Node && close.contains(event.target)) return;
    dismiss();
    settingsRequest?.();
  };
  close.addEventListener('click', onClose);
  toast.addEventListener('click', onToast);
}
