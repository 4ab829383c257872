// The page's two languages, the lookup of texts by key and the stored language choice.

import { BRIDGES_HOST } from './links';

export type Locale = string;
export type TranslationParams = ReadonlyArray<readonly [name: string, value: string]>;

export const LOCALE_STORAGE_KEY = 'halvane-locale';
export const DEFAULT_LOCALE = 'fr';

type Table = Readonly<Record<string, string>>;

const fr: Table = {
  'setup.wifi.title': 'Connexion WiFi',
  'setup.wifi.password': 'Mot de passe',
  'setup.wifi.submit': 'Continuer →',
  'setup.wifi.connecting': 'Connexion en cours…',
  'setup.wifi.scan': 'Scanner les réseaux',
  'setup.wifi.no_networks': 'Aucun réseau trouvé',
  'setup.wifi.scan_failed': 'Échec du scan WiFi',
  'setup.bridges.title': 'Bridges obfs4',
  'setup.bridges.hint': 'Obtenez-les sur {link}',
  'setup.bridges.hint_link': BRIDGES_HOST,
  'setup.bridges.description':
    "Les bridges obfs4 masquent votre trafic Tor auprès de votre fournisseur d'accès. Sans bridges, celui-ci pourrait détecter votre utilisation de Tor. Il est recommandé d'en ajouter, mais ce n'est pas obligatoire. Vous pourrez en ajouter ou les modifier à tout moment depuis les paramètres.",
  'setup.bridges.skip': 'Passer',
  'setup.success_title': 'Votre boîtier est configuré !',
  'setup.success_subtitle': 'Votre dashboard est en cours de chargement…',
  'setup.error.wifi_connection_failed': 'Impossible de se connecter au réseau. Vérifiez le mot de passe.',
  'setup.error.wifi_timeout': 'Délai de connexion WiFi dépassé. Réessayez.',
  'setup.error.bridges_invalid': `Format de bridges invalide. Consultez ${BRIDGES_HOST}.`,
  'setup.error.already_configured': 'Le boîtier est déjà configuré. Effectuez un factory reset d\'abord.',
  'setup.error.generic': 'Une erreur est survenue. Réessayez.',
  'setup.retry': 'Réessayer',
  'setup.back': 'Retour',

  'dashboard.connected': 'Connecté',
  'dashboard.disconnected': 'Déconnecté',
  'dashboard.paused': 'En pause',
  'dashboard.tor_bootstrap': 'Tor Bootstrap',
  'dashboard.active': 'Actif',
  'dashboard.inactive': 'Inactif',
  'dashboard.bridges': 'Bridges obfs4',
  'dashboard.jitter': 'Jitter temporel',
  'dashboard.noise': 'Bruit de fond',
  'dashboard.wifi': 'WiFi',
  'dashboard.uptime': 'Uptime',
  'dashboard.network': 'Réseau',
  'dashboard.system': 'Système',
  'dashboard.new_identity': "Changer d'identité",
  'dashboard.identity_changed': 'Identité changée',
  'dashboard.reboot': 'Redémarrer',
  'dashboard.reboot_warning': 'Le boîtier va redémarrer. La connexion sera temporairement coupée.',
  'dashboard.pause_warning':
    "Le trafic ne sera plus anonymisé. Vos données seront visibles par votre fournisseur d'accès.",
  'dashboard.resume_warning': 'Souhaitez-vous rétablir la connexion anonymisée ?',
  'dashboard.pause': 'Pause',
  'dashboard.resume': 'Reprendre',
  'dashboard.error': 'Une erreur est survenue',
  'dashboard.settings': 'Paramètres',

  'modal.cancel': 'Annuler',
  'modal.ok': 'OK',
  'waiting.usb_disconnected': 'Branchez le boîtier en USB-C',
  'waiting.diagnose': 'Diagnostiquer',
  'app_update.toast': 'Mise à jour disponible',
  'app_update.toast_version': 'v{version}',

  'killswitch.title': 'Kill-Switch',
  'killswitch.description': 'Bloque tout le trafic Internet si le boîtier est déconnecté.',
  'killswitch.requires_admin': 'Nécessite les droits administrateur.',
  'killswitch.macos_unavailable': 'Non disponible sur macOS pour le moment.',
  'settings.bridges': 'Bridges obfs4',
  'settings.bridges_hint': 'Collez vos bridges obtenues sur {link}',
  'settings.bridges_hint_link': BRIDGES_HOST,
  'settings.bridges_save': 'Enregistrer les bridges',
  'settings.bridges_saved': 'Bridges enregistrées',
  'settings.wifi': 'WiFi',
  'settings.wifi_scan': 'Scanner',
  'settings.wifi_cancel': 'Annuler',
  'settings.wifi_clear': 'Annuler',
  'settings.wifi_no_networks': 'Aucun réseau trouvé',
  'settings.wifi_connect': 'Se connecter',
  'settings.wifi_connecting': 'Connexion en cours…',
  'settings.wifi_connected': 'Connecté au réseau WiFi',
  'settings.wifi_scan_failed': 'Échec du scan WiFi. Réessayez dans 30 secondes.',
  'settings.wifi_connect_failed': 'Impossible de se connecter au réseau. Vérifiez le mot de passe.',
  'settings.autostart': 'Lancement automatique au démarrage',
  'settings.language': 'Langue',
  'settings.app_update': 'Mises à jour',
  'settings.app_update_label': 'Application',
  'settings.pi_update_label': 'Boîtier',
  'settings.check_update': 'Vérifier',
  'settings.update_available': 'Nouvelle version disponible',
  'settings.up_to_date': 'Application à jour',
  'settings.pi_update_available': 'Mise à jour du boîtier disponible',
  'settings.pi_up_to_date': 'Boîtier à jour',
  'settings.update_error': 'Impossible de vérifier les mises à jour',
};

const en: Table = {
  'setup.wifi.title': 'WiFi Connection',
  'setup.wifi.password': 'Password',
  'setup.wifi.submit': 'Continue →',
  'setup.wifi.connecting': 'Connecting…',
  'setup.wifi.scan': 'Scan networks',
  'setup.wifi.no_networks': 'No networks found',
  'setup.wifi.scan_failed': 'WiFi scan failed',
  'setup.bridges.title': 'obfs4 Bridges',
  'setup.bridges.hint': 'Get them at {link}',
  'setup.bridges.hint_link': BRIDGES_HOST,
  'setup.bridges.description':
    'obfs4 bridges hide your Tor traffic from your ISP. Without bridges, your ISP could detect your use of Tor. Adding bridges is recommended but not required. You can add or change bridges at any time from settings.',
  'setup.bridges.skip': 'Skip',
  'setup.success_title': 'Your box is configured!',
  'setup.success_subtitle': 'Your dashboard is loading…',
  'setup.error.wifi_connection_failed': 'Could not connect to the network. Check the password.',
  'setup.error.wifi_timeout': 'WiFi connection timed out. Please retry.',
  'setup.error.bridges_invalid': `Invalid bridge format. Visit ${BRIDGES_HOST}.`,
  'setup.error.already_configured': 'Box is already configured. Factory reset first.',
  'setup.error.generic': 'An error occurred. Please retry.',
  'setup.retry': 'Retry',
  'setup.back': 'Back',

  'dashboard.connected': 'Connected',
  'dashboard.disconnected': 'Disconnected',
  'dashboard.paused': 'Paused',
  'dashboard.tor_bootstrap': 'Tor Bootstrap',
  'dashboard.active': 'Active',
  'dashboard.inactive': 'Inactive',
  'dashboard.bridges': 'obfs4 Bridges',
  'dashboard.jitter': 'Jitter',
  'dashboard.noise': 'Background noise',
  'dashboard.wifi': 'WiFi',
  'dashboard.uptime': 'Uptime',
  'dashboard.network': 'Network',
  'dashboard.system': 'System',
  'dashboard.new_identity': 'New Identity',
  'dashboard.identity_changed': 'Identity changed',
  'dashboard.reboot': 'Reboot',
  'dashboard.reboot_warning': 'The box will restart. The connection will be temporarily interrupted.',
  'dashboard.pause_warning': 'Traffic will no longer be anonymized. Your data will be visible to your ISP.',
  'dashboard.resume_warning': 'Would you like to resume anonymized browsing?',
  'dashboard.pause': 'Pause',
  'dashboard.resume': 'Resume',
  'dashboard.error': 'An error occurred',
  'dashboard.settings': 'Settings',

  'modal.cancel': 'Cancel',
  'modal.ok': 'OK',
  'waiting.usb_disconnected': 'Plug in the box via USB-C',
  'waiting.diagnose': 'Diagnose',
  'app_update.toast': 'Update available',
  'app_update.toast_version': 'v{version}',

  'killswitch.title': 'Kill Switch',
  'killswitch.description': 'Blocks all Internet traffic if the box is disconnected.',
  'killswitch.requires_admin': 'Requires administrator privileges.',
  'killswitch.macos_unavailable': 'Not available on macOS at this time.',
  'settings.bridges': 'obfs4 Bridges',
  'settings.bridges_hint': 'Paste your bridges from {link}',
  'settings.bridges_hint_link': BRIDGES_HOST,
  'settings.bridges_save': 'Save bridges',
  'settings.bridges_saved': 'Bridges saved',
  'settings.wifi': 'WiFi',
  'settings.wifi_scan': 'Scan',
  'settings.wifi_cancel': 'Cancel',
  'settings.wifi_clear': 'Cancel',
  'settings.wifi_no_networks': 'No networks found',
  'settings.wifi_connect': 'Connect',
  'settings.wifi_connecting': 'Connecting…',
  'settings.wifi_connected': 'Connected to WiFi',
  'settings.wifi_scan_failed': 'WiFi scan failed. Try again in 30 seconds.',
  'settings.wifi_connect_failed': 'Could not connect to the network. Check the password.',
  'settings.autostart': 'Launch at startup',
  'settings.language': 'Language',
  'settings.app_update': 'Updates',
  'settings.app_update_label': 'Application',
  'settings.pi_update_label': 'Box',
  'settings.check_update': 'Check',
  'settings.update_available': 'New version available',
  'settings.up_to_date': 'App is up to date',
  'settings.pi_update_available': 'Box update available',
  'settings.pi_up_to_date': 'Box is up to date',
  'settings.update_error': 'Unable to check for updates',
};

export const translations: Readonly<Record<string, Table>> = { fr, en };

let locale: Locale = DEFAULT_LOCALE;

export function currentLocale(): Locale {
  return locale;
}

function lookup(key: string): string {
  const table = Object.hasOwn(translations, locale) ? translations[locale] : undefined;
  const text = table && Object.hasOwn(table, key) ? table[key] : undefined;
  return text ? text : key;
}

/**
 * The text of `key` in the current language. Each given placeholder replaces the first
 * `{name}` of the text, literally; later ones, and those given no value, stay as they are.
 */
export function translate(key: string, params: TranslationParams = []): string {
  let text = lookup(key);
  for (const [name, value] of params) {
    const placeholder = `{${name}}`;
    const at = text.indexOf(placeholder);
    if (at >= 0) text = text.slice(0, at) + value + text.slice(at + placeholder.length);
  }
  return text;
}

/** Sets every element marked with `data-i18n` to the text of its key. */
export function applyTranslations(): void {
  for (const element of document.querySelectorAll<HTMLElement>('[data-i18n]')) {
    const text = lookup(element.dataset.i18n ?? '');
    if (element.textContent !== text) element.textContent = text;
  }
}

// Storage can be refused (a locked-down web view); the page then keeps its language for this run.
function readStoredLocale(): string | null {
  try {
    return localStorage.getItem(LOCALE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function storeLocale(value: Locale): void {
  try {
    localStorage.setItem(LOCALE_STORAGE_KEY, value);
  } catch {
    // Not stored: the next start opens in the default language.
  }
}

export async function initLocale(): Promise<void> {
  const stored = readStoredLocale();
  if (stored) locale = stored;
  applyTranslations();
}

export function setLocale(value: Locale): void {
  locale = value;
  storeLocale(value);
  applyTranslations();
}

/** The stored choice, the default language when nothing is stored. */
export function storedLocale(): Locale {
  return readStoredLocale() ?? DEFAULT_LOCALE;
}

/** Marks the floating switcher's button of the stored language. */
export function markActiveLanguage(): void {
  const active = storedLocale();
  for (const button of document.querySelectorAll<HTMLElement>('#lang-switcher .lang-btn')) {
    button.classList.toggle('lang-btn-active', button.dataset.locale === active);
  }
}

/**
 * A click on a floating switcher's button: switches to its language unless that is the current
 * one, and then lets the caller rebuild what it shows.
 */
export function chooseLanguageFromSwitcher(value: Locale, afterChange: () => void): void {
  if (value === locale) return;
  setLocale(value);
  markActiveLanguage();
  afterChange();
}
