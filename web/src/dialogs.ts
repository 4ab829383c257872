// The confirmation dialog, the error banner under a form, and the update notice.

import { checkForUpdates } from './backend';
import { byId, el, hide, show } from './dom';
import { translate } from './i18n';
import { page, type ScreenName } from './state';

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
  return new Promise<boolean>((resolve) =>
    requestDialog({ kind: 'confirm', message, confirmText, icon, variant, screen: page.currentScreen, answer: resolve }),
  );
}

/** Tells the user of a failure in the page's own dialog; resolves once it is closed. */
export function alertDialog(message: string): Promise<void> {
  return new Promise<void>((resolve) =>
    requestDialog({
      kind: 'alert',
      message,
      confirmText: translate('modal.ok'),
      icon: '',
      variant: 'accent',
      screen: null,
      answer: () => resolve(),
    }),
  );
}

// One request on the dialog: a confirmation belongs to the screen that asked it; an alert
// belongs to none and has no Cancel button.
interface DialogRequest {
  kind: 'confirm' | 'alert';
  message: string;
  confirmText: string;
  icon: string;
  variant: string;
  screen: ScreenName | null;
  answer: (confirmed: boolean) => void;
}

// The dialog serves one request at a time. A request that comes while another is open waits in
// line until that one is answered, rather than answering the open one "no": the user is reading
// or about to press what is shown, so its buttons must keep their meaning until the user has
// used them, and an alert is only information, which can wait. Each request installs its own
// listeners and removes them before the next one opens, so no two ever share the buttons.
interface DialogLine {
  open: { request: DialogRequest; finish: (confirmed: boolean) => void } | null;
  waiting: DialogRequest[];
}

// The line belongs to the dialog element itself, so a new document starts with an empty one.
const lines = new WeakMap<HTMLElement, DialogLine>();

function lineOf(overlay: HTMLElement): DialogLine {
  let line = lines.get(overlay);
  if (!line) {
    line = { open: null, waiting: [] };
    lines.set(overlay, line);
  }
  return line;
}

function requestDialog(request: DialogRequest): void {
  const overlay = byId('confirm-modal');
  const line = lineOf(overlay);
  line.waiting.push(request);
  if (!line.open) openNext(overlay, line);
}

/**
 * The page has left every screen but `screen`: a confirmation asked elsewhere is answered "no",
 * and the dialog closes if it showed one, so that nothing the user confirms from now on acts for
 * a screen no longer shown. Alerts stay: they only tell, and confirm nothing.
 */
export function withdrawConfirmationsOutside(screen: ScreenName): void {
  const overlay = document.getElementById('confirm-modal');
  if (!overlay) return;
  const line = lineOf(overlay);
  const stale = (request: DialogRequest): boolean => request.kind === 'confirm' && request.screen !== screen;
  const dropped = line.waiting.filter(stale);
  line.waiting = line.waiting.filter((request) => !stale(request));
  for (const request of dropped) request.answer(false);
  if (line.open && stale(line.open.request)) line.open.finish(false);
}

// What lies under the dialog while it is open: none of it may take the focus or a key.
const COVERED_IDS = ['app', 'app-update-toast', 'lang-switcher'];

function setCovered(covered: boolean): void {
  for (const id of COVERED_IDS) document.getElementById(id)?.toggleAttribute('inert', covered);
}

function openNext(overlay: HTMLElement, line: DialogLine): void {
  const request = line.waiting.shift();
  if (!request) return;
  const iconElement = byId('modal-icon');
  const cancel = byId<HTMLButtonElement>('modal-cancel');
  const confirm = byId<HTMLButtonElement>('modal-confirm');
  const withCancel = request.kind === 'confirm';

  byId('modal-message').textContent = request.message;
  iconElement.textContent = request.icon || '';
  if (request.icon) show(iconElement);
  else hide(iconElement);
  confirm.textContent = request.confirmText;
  confirm.style.background = Object.hasOwn(VARIANT_COLOURS, request.variant)
    ? (VARIANT_COLOURS[request.variant] as string)
    : 'var(--accent)';
  show(overlay, 'flex');
  overlay.removeAttribute('inert');
  overlay.classList.add('modal-enter');
  overlay.classList.remove('modal-exit');
  cancel.textContent = translate('modal.cancel');
  if (withCancel) cancel.style.removeProperty('display');
  else hide(cancel);
  setCovered(true);

  const onCancel = (): void => finish(false);
  const onConfirm = (): void => finish(true);
  const onOverlay = (event: MouseEvent): void => {
    if (event.target === overlay) finish(false);
  };
  const finish = (confirmed: boolean): void => {
    if (line.open?.request !== request) return;
    line.open = null;
    cancel.removeEventListener('click', onCancel);
    confirm.removeEventListener('click', onConfirm);
    overlay.removeEventListener('click', onOverlay);
    closeDialog(overlay);
    setCovered(false);
    request.answer(confirmed);
    // The next request takes the dialog over while it fades out, with its own listeners.
    openNext(overlay, line);
  };
  line.open = { request, finish };
  cancel.addEventListener('click', onCancel);
  confirm.addEventListener('click', onConfirm);
  overlay.addEventListener('click', onOverlay);
  confirm.focus();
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

export function showUpdateToast(version: string): void {
  const toast = byId('app-update-toast');
  const close = byId('app-update-toast-close');
  byId('app-update-toast-msg').textContent = translate('app_update.toast');
  byId('app-update-toast-version').textContent = translate('app_update.toast_version', [['version', version]]);
  toast.classList.remove('toast-exit');
  // It floats over whatever screen is shown and takes no room from it: it may lie over a
  // control for a while, and a click on its ✕ puts it away.
  show(toast, 'flex');

  const dismiss = (): void => {
    close.removeEventListener('click', onClose);
    toast.removeEventListener('click', onToast);
    toast.classList.add('toast-exit');
    setTimeout(() => hide(toast), TOAST_EXIT_MS);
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
