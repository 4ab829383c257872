// The page shell: which screen shows, how the back end's events move the page between them,
// and the start-up that wires everything together.

import { getStatus, onBoxConnected, onBoxDisconnected, onNavigateSettings, onStatusUpdate } from './backend';
import { renderDashboard, setDashboardSettingsRequest } from './dashboard';
import { checkAppUpdateSilently, setNoticeSettingsRequest, withdrawConfirmationsOutside } from './dialogs';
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

// A screen that is not shown still lies in the document: it must take no focus and no keys.
function keepOnlyActiveScreenReachable(): void {
  for (const screen of allScreens()) screen.toggleAttribute('inert', !screen.classList.contains('active'));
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
  keepOnlyActiveScreenReachable();
  withdrawConfirmationsOutside(name);
  showSwitcherFor(name);
}

function showSwitcherFor(name: ScreenName): void {
  byId('lang-switcher').style.display = name === 'setup' || name === 'waiting' ? 'flex' : 'none';
}

/** Enters the wizard at step 1. Callers set `currentScreen` to "setup" just before. */
export function showSetup(): void {
  for (const screen of allScreens()) screen.classList.remove('active', 'exit-left');
  byId(SCREEN_IDS.setup).classList.add('active');
  keepOnlyActiveScreenReachable();
  withdrawConfirmationsOutside('setup');
  startWizard();
}

export function openSettings(): void {
  showScreen('settings');
  renderSettings();
}

/** The dashboard, drawn from the last status; with no box known the waiting screen instead. */
export function enterDashboard(): void {
  if (!page.lastStatus) {
    showScreen('waiting');
    return;
  }
  showScreen('dashboard');
  renderDashboard(byId('dashboard-content'), page.lastStatus);
}

/** The screen that what the page knows of the box calls for: waiting, the setup or the dashboard. */
export function showScreenForBox(): void {
  const status = page.lastStatus;
  if (!status) {
    showScreen('waiting');
  } else if (status.setup_done === true) {
    enterDashboard();
  } else {
    page.currentScreen = 'setup';
    showSetup();
    // Coming back from the settings, where the switcher was hidden.
    showSwitcherFor('setup');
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
  showScreenForBox();
}

function handleBoxConnected(): void {
  if (page.currentScreen === 'waiting') void enterFromWaiting();
}

function handleStatusUpdate(status: BoxStatus): void {
  if (!status || typeof status !== 'object') return;
  page.lastStatus = status;
  if (page.currentScreen === 'dashboard') renderDashboard(byId('dashboard-content'), status);
  else if (page.currentScreen === 'waiting') showScreenForBox();
}

// The box is gone: what it last said no longer describes anything, so nothing may draw from it.
function handleBoxDisconnected(): void {
  page.lastStatus = null;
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
  // The tray's "Paramètres": the window is already shown; the settings open only from the
  // dashboard, as its gear button would.
  onNavigateSettings(() => {
    if (page.currentScreen === 'dashboard') openSettings();
  });
  byId('btn-diagnose').addEventListener('click', async () => {
    renderDiagnostics(byId('waiting-content'), await runUsbCheck());
  });
  byId('btn-back-dashboard').addEventListener('click', showScreenForBox);
}
