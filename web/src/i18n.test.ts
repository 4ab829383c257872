import { beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPageDocument } from './testing/fake-shell';

type I18n = typeof import('./i18n');

async function freshI18n(): Promise<I18n> {
  vi.resetModules();
  return import('./i18n');
}

describe('the language tables', () => {
  it('hold the same keys in both languages, none of them empty', async () => {
    const { translations } = await freshI18n();
    const frKeys = Object.keys(translations.fr ?? {}).sort();
    expect(Object.keys(translations.en ?? {}).sort()).toEqual(frKeys);
    for (const table of Object.values(translations)) {
      for (const [key, text] of Object.entries(table)) expect(text, key).not.toBe('');
    }
  });

  it('name the bridge site by its host name in the invalid-bridges texts', async () => {
    const { translations } = await freshI18n();
    expect(translations.fr?.['setup.error.bridges_invalid']).toBe(
      'Format de bridges invalide. Consultez bridges.torproject.org.',
    );
    expect(translations.en?.['setup.error.bridges_invalid']).toBe('Invalid bridge format. Visit bridges.torproject.org.');
  });
});

describe('translate', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['fr', 'setup.back', [], 'Retour'],
    ['en', 'setup.back', [], 'Back'],
    ['fr', 'no.such.key', [], 'no.such.key'],
    ['de', 'setup.back', [], 'setup.back'],
    ['en', 'app_update.toast_version', [['version', '2.1.0']], 'v2.1.0'],
    ['fr', 'app_update.toast_version', [['version', '2.1.0']], 'v2.1.0'],
    ['en', 'setup.bridges.hint', [['link', '<a>x</a>']], 'Get them at <a>x</a>'],
    // A value is put in literally, even with characters that replacement patterns treat specially.
    ['en', 'app_update.toast_version', [['version', "$&$'"]], "v$&$'"],
    // A placeholder given no value stays.
    ['en', 'app_update.toast_version', [['other', 'x']], 'v{version}'],
  ] as const)('in %s, %s with %j gives %j', async (locale, key, params, expected) => {
    const i18n = await freshI18n();
    i18n.setLocale(locale);
    expect(i18n.translate(key, params)).toBe(expected);
  });
});

describe('the stored language choice', () => {
  beforeEach(() => {
    localStorage.clear();
    loadPageDocument();
  });

  function activeSwitcherLocales(): string[] {
    return Array.from(document.querySelectorAll<HTMLElement>('#lang-switcher .lang-btn-active')).map(
      (button) => button.dataset.locale ?? '',
    );
  }

  it('starts in French with the French flag marked when nothing is stored', async () => {
    const i18n = await freshI18n();
    await i18n.initLocale();
    i18n.markActiveLanguage();
    expect(i18n.currentLocale()).toBe('fr');
    expect(document.getElementById('waiting-message')?.textContent).toBe('Branchez le boîtier en USB-C');
    expect(activeSwitcherLocales()).toEqual(['fr']);
  });

  it('starts in the stored language and sets the marked texts of the document', async () => {
    localStorage.setItem('halvane-locale', 'en');
    const i18n = await freshI18n();
    await i18n.initLocale();
    i18n.markActiveLanguage();
    expect(document.getElementById('waiting-message')?.textContent).toBe('Plug in the box via USB-C');
    expect(document.getElementById('btn-diagnose')?.textContent).toBe('Diagnose');
    expect(document.querySelector('#settings-screen h1')?.textContent).toBe('Settings');
    expect(activeSwitcherLocales()).toEqual(['en']);
  });

  it('takes an unknown stored value as it is: texts show their keys and no flag is marked', async () => {
    localStorage.setItem('halvane-locale', 'xx');
    const i18n = await freshI18n();
    await i18n.initLocale();
    i18n.markActiveLanguage();
    expect(document.getElementById('waiting-message')?.textContent).toBe('waiting.usb_disconnected');
    expect(activeSwitcherLocales()).toEqual([]);
  });

  it('writes a new choice at once, and changes nothing for the language in force', async () => {
    const i18n = await freshI18n();
    await i18n.initLocale();
    const rebuilt = vi.fn();
    i18n.chooseLanguageFromSwitcher('fr', rebuilt);
    expect(localStorage.getItem('halvane-locale')).toBeNull();
    expect(rebuilt).not.toHaveBeenCalled();

    i18n.chooseLanguageFromSwitcher('en', rebuilt);
    expect(localStorage.getItem('halvane-locale')).toBe('en');
    expect(document.getElementById('waiting-message')?.textContent).toBe('Plug in the box via USB-C');
    expect(activeSwitcherLocales()).toEqual(['en']);
    expect(rebuilt).toHaveBeenCalledOnce();
  });
});
