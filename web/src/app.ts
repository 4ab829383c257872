// The page shell: which screen shows, how the back end's events move the page between them,
// and the start-up that wires everything together.

import { getStatus, onBoxConnected, onBoxDisconnected, onStatusUpdate } from './backend';
import { renderDashboard, setDashboardSettingsRequest } from './dashboard';
import { checkAppUpdateSilently, setNoticeSettingsRequest } from './dialogs';
import { byId } from './dom';
import { chooseLanguageFromSwitcher, initLocale, markActiveLanguage, translate } from './i18n';
import { renderSettings } from './settings';
import { rebuildCurrentStep, setSetupCompletion, startWizard } from './setup';
import { page, type ScreenName } from './state';
import type { BoxStatus } from './types';
import { renderDiagnostics, runUsbCheck } from './waiting';

export const UPDATE_CHECK_DELAY_MS = 3000;

const SCREEN_IDS: Readonly<Record<ScreenName, string>> = {
  waiting: 'waiting-screen',
  setup: 'setup-screen',
  dashboard: 'dashboard-screen',
  settings: 'settings-screen',
};

// The settings stand outside this order: entering them is never forward, leaving them always is.
const FORWARD_ORDER: readonly ScreenName[] = ['waiting', 'setup', 'dashboard'];

function allScreens(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('#app > .screen'));
}

export function showScreen(name: ScreenName): void {
  const previous = page.currentScreen;
  page.currentScreen = name;
  const forward = FORWARD_ORDER.indexOf(name) > FORWARD_ORDER.indexOf(previous);
  for (const screen of allScreens()) {
    if (screen.id === SCREEN_IDS[name]) {
      screen.classList.remove('exit-left');
      screen.classList.add('active');
    } else {
      screen.classList.remove('active');
      screen.classList.toggle('exit-left', screen.id === SCREEN_IDS[previous] && forward);
    }
  }
  byId('lang-switcher').style.display = name === 'setup' || name === 'waiting' ? 'flex' : 'none';
}

/** Enters the wizard at step 1. Callers set `currentScreen` to "setup" just before. */
export function showSetup(): void {
  for (const screen of allScreens()) screen.classList.remove('active', 'exit-left');
  byId(SCREEN_IDS.setup).classList.add('active');
  startWizard();
}

export function openSettings(): void {
  showScreen('settings');
  renderSettings();
}

export function enterDashboard(): void {
  showScreen('dashboard');
  if (page.lastStatus) renderDashboard(byId('dashboard-content'), page.lastStatus);
}

function moveOffWaiting(status: BoxStatus): void {
  if (status.setup_done === true) {
    showScreen('dashboard');
    renderDashboard(byId('dashboard-content'), status);
  } else {
    page.currentScreen = 'setup';
    showSetup();
  }
}

export async function enterFromWaiting(): Promise<void> {
  let status: BoxStatus | null;
  try {
    status = await getStatus();
  } catch {
    return;
  }
  if (!status || typeof status !== 'object') return;
  page.lastStatus = status;
  moveOffWaiting(status);
}

function handleBoxConnected(): void {
  if (page.currentScreen === 'waiting') void enterFromWaiting();
}

function handleStatusUpdate(status: BoxStatus): void {
  if (!status || typeof status !== 'object') return;
  page.lastStatus = status;
  if (page.currentScreen === 'dashboard') renderDashboard(byId('dashboard-content'), status);
  else if (page.currentScreen === 'waiting') moveOffWaiting(status);
}

function handleBoxDisconnected(): void {
  showScreen('waiting');
  const message = document.getElementById('waiting-message');
  if (message) message.textContent = translate('waiting.usb_disconnected');
}

// The web view's developer tools and page-source view stay closed to the user.
function blockDeveloperKeys(event: KeyboardEvent): void {
  const key = event.key;
  const blocked =
    key === 'F12' ||
    (event.ctrlKey && event.shiftKey && (key === 'I' || key === 'J' || key === 'C')) ||
    (event.ctrlKey && key === 'u');
  if (blocked) event.preventDefault();
}

export function installPageBehaviour(): void {
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  document.addEventListener('keydown', blockDeveloperKeys);
}

export async function startPage(): Promise<void> {
  await initLocale();
  markActiveLanguage();
  for (const button of document.querySelectorAll<HTMLElement>('#lang-switcher .lang-btn')) {
    button.addEventListener('click', () =>
      chooseLanguageFromSwitcher(button.dataset.locale ?? '', () => {
        if (page.currentScreen === 'setup') rebuildCurrentStep();
      }),
    );
  }
  setTimeout(() => void checkAppUpdateSilently(), UPDATE_CHECK_DELAY_MS);
  setDashboardSettingsRequest(openSettings);
  setNoticeSettingsRequest(openSettings);
  setSetupCompletion(enterDashboard);
  onBoxConnected(handleBoxConnected);
  onBoxDisconnected(handleBoxDisconnected);
  onStatusUpdate(handleStatusUpdate);
  byId('btn-diagnose').addEventListener('click', async () => {
    renderDiagnostics(byId('waiting-content'), await runUsbCheck());
  });
  byId('btn-back-dashboard').addEventListener('click', enterDashboard);
}
