import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  alertDialog,
  checkAppUpdateSilently,
  confirmDialog,
  parseError,
  setNoticeSettingsRequest,
  showErrorBanner,
  type ErrorInfo,
} from './dialogs';
import { setLocale } from './i18n';
import { FakeShell, loadPageDocument, settle } from './testing/fake-shell';

const GENERIC_FR = 'Une erreur est survenue. Réessayez.';

describe('parseError', () => {
  beforeEach(() => setLocale('fr'));

  it.each<[string, unknown, ErrorInfo]>([
    [
      'a code of the page',
      'wifi_connection_failed',
      {
        code: 'wifi_connection_failed',
        message: 'Impossible de se connecter au réseau. Vérifiez le mot de passe.',
        i18nKey: 'setup.error.wifi_connection_failed',
      },
    ],
    [
      'a JSON failure with a known code and no message',
      '{"error":"already_configured"}',
      {
        code: 'already_configured',
        message: "Le boîtier est déjà configuré. Effectuez un factory reset d'abord.",
        i18nKey: 'setup.error.already_configured',
      },
    ],
    [
      'a JSON failure with its own message',
      '{"error":"already_configured","message":"Déjà fait"}',
      { code: 'already_configured', message: 'Déjà fait', i18nKey: 'setup.error.already_configured' },
    ],
    [
      'a JSON failure with an unknown code',
      '{"error":"disk_full"}',
      { code: 'disk_full', message: GENERIC_FR, i18nKey: 'setup.error.generic' },
    ],
    [
      'a JSON failure with an empty code',
      '{"error":"","message":""}',
      { code: 'unknown', message: GENERIC_FR, i18nKey: 'setup.error.generic' },
    ],
    [
      'an object value',
      { error: 'bridges_invalid' },
      {
        code: 'bridges_invalid',
        message: 'Format de bridges invalide. Consultez bridges.torproject.org.',
        i18nKey: 'setup.error.bridges_invalid',
      },
    ],
    [
      "a back-end rejection text",
      'POST /api/wifi: connection failed: Connection refused (os error 111)',
      { code: 'unknown', message: GENERIC_FR, i18nKey: 'setup.error.generic' },
    ],
    ['an empty text', '', { code: 'unknown', message: GENERIC_FR, i18nKey: 'setup.error.generic' }],
    ['the JSON text null', 'null', { code: 'unknown', message: GENERIC_FR, i18nKey: 'setup.error.generic' }],
    ['a JSON array', '["wifi_timeout"]', { code: 'unknown', message: GENERIC_FR, i18nKey: 'setup.error.generic' }],
    ['no value at all', undefined, { code: 'unknown', message: GENERIC_FR, i18nKey: 'setup.error.generic' }],
  ])('reads %s', (_case, failure, expected) => {
    expect(parseError(failure)).toEqual(expected);
  });
});

describe('showErrorBanner', () => {
  beforeEach(() => setLocale('en'));

  const info: ErrorInfo = { code: 'unknown', message: '<b>bold</b> & <i>', i18nKey: 'setup.error.generic' };

  it('shows the message as typed, Retry before Back, each running its routine', () => {
    const container = document.createElement('div');
    const retry = vi.fn();
    const back = vi.fn();
    showErrorBanner(container, info, retry, back);
    expect(container.querySelector('.error-message')?.textContent).toBe('<b>bold</b> & <i>');
    expect(container.querySelector('b')).toBeNull();
    const buttons = Array.from(container.querySelectorAll<HTMLButtonElement>('.error-actions .btn-retry'));
    expect(buttons.map((button) => [button.dataset.action, button.textContent])).toEqual([
      ['retry', 'Retry'],
      ['back', 'Back'],
    ]);
    buttons[0]?.click();
    buttons[1]?.click();
    expect(retry).toHaveBeenCalledOnce();
    expect(back).toHaveBeenCalledOnce();
  });

  it('shows the message alone without actions, and a second banner replaces the first', () => {
    const container = document.createElement('div');
    showErrorBanner(container, { ...info, message: 'first' }, () => undefined);
    showErrorBanner(container, { ...info, message: 'second' });
    expect(container.querySelectorAll('.error-banner')).toHaveLength(1);
    expect(container.textContent).toBe('second');
    expect(container.querySelector('.error-actions')?.childElementCount).toBe(0);
  });
});

describe('confirmDialog', () => {
  beforeEach(() => {
    loadPageDocument();
    setLocale('fr');
  });

  const overlay = (): HTMLElement => document.getElementById('confirm-modal') as HTMLElement;

  it.each([
    ['Cancel', () => document.getElementById('modal-cancel')?.click(), false],
    ['Confirm', () => document.getElementById('modal-confirm')?.click(), true],
    ['the dimmed area', () => overlay().click(), false],
  ])('answers a click on %s', async (_case, click, expected) => {
    const answer = confirmDialog('Sûr ?', 'Oui', '', 'danger');
    expect(overlay().style.display).toBe('flex');
    expect(document.getElementById('modal-cancel')?.textContent).toBe('Annuler');
    expect(document.activeElement?.id).toBe('modal-confirm');
    click();
    expect(await answer).toBe(expected);
    expect(overlay().classList.contains('modal-exit')).toBe(true);
    overlay().dispatchEvent(new Event('animationend'));
    expect(overlay().style.display).toBe('none');
  });

  it('does not answer a click on the card, and shows markup in the message as typed', async () => {
    let answered = false;
    void confirmDialog('<img src=x onerror=alert(1)>', 'OK', '', 'accent').then(() => (answered = true));
    document.getElementById('modal-message')?.click();
    (document.querySelector('.modal-card') as HTMLElement).click();
    await settle();
    expect(answered).toBe(false);
    expect(document.getElementById('modal-message')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(document.querySelector('#confirm-modal img')).toBeNull();
  });

  it.each([
    ['danger', 'var(--red)'],
    ['warning', 'var(--orange)'],
    ['accent', 'var(--accent)'],
    ['other', 'var(--accent)'],
  ])('colours the confirm button for the %s variant', (variant, colour) => {
    void confirmDialog('?', 'OK', '', variant);
    expect(document.getElementById('modal-confirm')?.style.background).toBe(colour);
    expect(document.getElementById('modal-icon')?.style.display).toBe('none');
  });

  it('puts what it covers out of reach while it is open, and the fading card too', async () => {
    const covered = ['app', 'app-update-toast', 'lang-switcher'];
    const inert = (): boolean[] => covered.map((id) => document.getElementById(id)?.hasAttribute('inert') ?? false);
    const answer = confirmDialog('?', 'OK', '', 'accent');
    expect(inert()).toEqual([true, true, true]);
    expect(overlay().hasAttribute('inert')).toBe(false);
    document.getElementById('modal-confirm')?.click();
    await answer;
    expect(inert()).toEqual([false, false, false]);
    expect(overlay().hasAttribute('inert')).toBe(true);
    // Opened again while the last one fades out: it is reachable at once.
    void confirmDialog('?', 'OK', '', 'accent');
    expect(overlay().hasAttribute('inert')).toBe(false);
  });

  it('tells of a failure with one OK button in the current language, then asks with both again', async () => {
    setLocale('en');
    const cancel = document.getElementById('modal-cancel') as HTMLElement;
    const closed = alertDialog('POST /api/pause: connection failed');
    expect(document.getElementById('modal-message')?.textContent).toBe('POST /api/pause: connection failed');
    expect([document.getElementById('modal-confirm')?.textContent, cancel.style.display]).toEqual(['OK', 'none']);
    expect(document.activeElement?.id).toBe('modal-confirm');
    document.getElementById('modal-confirm')?.click();
    await closed;
    void confirmDialog('?', 'Yes', '', 'accent');
    expect([cancel.textContent, cancel.style.display]).toEqual(['Cancel', '']);
  });

  it('serves one request at a time, in order, each answered by its own click only', async () => {
    const answers: string[] = [];
    void confirmDialog('first', 'Oui', '', 'danger').then((yes) => answers.push(`first ${yes}`));
    void alertDialog('failed').then(() => answers.push('alert closed'));
    void confirmDialog('second', 'Oui', '', 'warning').then((yes) => answers.push(`second ${yes}`));
    const message = (): string | null | undefined => document.getElementById('modal-message')?.textContent;
    expect(message()).toBe('first');

    document.getElementById('modal-confirm')?.click();
    await settle();
    expect([message(), document.getElementById('modal-cancel')?.style.display]).toEqual(['failed', 'none']);
    document.getElementById('modal-confirm')?.click();
    await settle();
    expect([message(), document.getElementById('modal-confirm')?.style.background]).toEqual(['second', 'var(--orange)']);
    overlay().click();
    await settle();
    expect(answers).toEqual(['first true', 'alert closed', 'second false']);
    expect(document.getElementById('app')?.hasAttribute('inert')).toBe(false);
  });

  it('answers only once, however often its buttons are clicked', async () => {
    const answer = confirmDialog('?', 'OK', '', 'accent');
    document.getElementById('modal-confirm')?.click();
    expect(await answer).toBe(true);
    const second = confirmDialog('?', 'OK', '', 'accent');
    document.getElementById('modal-cancel')?.click();
    expect(await second).toBe(false);
  });
});

describe('the update notice', () => {
  let shell: FakeShell;
  const toast = (): HTMLElement => document.getElementById('app-update-toast') as HTMLElement;

  beforeEach(() => {
    vi.useFakeTimers();
    loadPageDocument();
    setLocale('fr');
    shell = new FakeShell();
    shell.install();
  });

  afterEach(() => vi.useRealTimers());

  it.each([
    ['answers that nothing newer is offered', () => ({ available: false, version: null, date: null, body: null })],
    [
      'is rejected',
      () => {
        throw 'Erreur vérification MAJ : offline';
      },
    ],
  ])('shows nothing when the check %s', async (_case, reply) => {
    shell.on('check_for_updates', reply);
    await checkAppUpdateSilently();
    expect(toast().style.display).toBe('none');
  });

  it('shows the version; its close sign hides it without opening the settings', async () => {
    shell.on('check_for_updates', () => ({ available: true, version: '1.2.0', date: null, body: null }));
    const openSettings = vi.fn();
    setNoticeSettingsRequest(openSettings);
    await checkAppUpdateSilently();
    expect(toast().style.display).toBe('flex');
    expect(document.getElementById('app-update-toast-msg')?.textContent).toBe('Mise à jour disponible');
    expect(document.getElementById('app-update-toast-version')?.textContent).toBe('v1.2.0');
    document.getElementById('app-update-toast-close')?.click();
    expect(toast().classList.contains('toast-exit')).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(toast().style.display).toBe('none');
    expect(openSettings).not.toHaveBeenCalled();
  });

  it('opens the settings on a click on its text, and keeps the language it was shown in', async () => {
    shell.on('check_for_updates', () => ({ available: true, version: '1.2.0', date: null, body: null }));
    const openSettings = vi.fn();
    setNoticeSettingsRequest(openSettings);
    await checkAppUpdateSilently();
    setLocale('en');
    expect(document.getElementById('app-update-toast-msg')?.textContent).toBe('Mise à jour disponible');

    document.getElementById('app-update-toast-version')?.click();
    document.getElementById('app-update-toast-msg')?.click();
    expect(openSettings).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(200);
    expect(toast().style.display).toBe('none');
  });
});
