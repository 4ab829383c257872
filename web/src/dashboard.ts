// The dashboard: the box's live state, the kill switch's state and the four actions. It is
// rebuilt whole from a status each time; only the new-identity request outlives a rebuild.

import { isKillSwitchEnabled, pauseBox, rebootBox, resumeBox, torNewIdentity } from './backend';
import { alertDialog, confirmDialog } from './dialogs';
import { el, fromMarkup, smallSpinner } from './dom';
import { translate } from './i18n';
import type { BoxStatus } from './types';

export const IDENTITY_SUCCESS_MS = 2000;
export const CARD_FLASH_MS = 600;

// Set while a new-identity request and its success state run; rebuilds wait for it.
let identityBusy = false;
let settingsRequest: (() => void) | null = null;

export function setDashboardSettingsRequest(routine: () => void): void {
  settingsRequest = routine;
}

export function isIdentityBusy(): boolean {
  return identityBusy;
}

/** "—" for nothing, else hours and minutes; seconds are dropped and hours never become days. */
export function formatUptime(seconds: number | null | undefined): string {
  if (!seconds) return '—';
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return hours > 0 ? `${hours}h ${minutes}min` : `${minutes}min`;
}

// `long` marks a value that may not fit its card (a network name, an IPv6 address): it is cut
// short with an ellipsis and keeps its full text as a tooltip.
function row(label: string, valueClass: string, value: string, options: { id?: string; long?: boolean } = {}): HTMLElement {
  const valueElement = el('span', { className: valueClass, text: value });
  if (options.id) valueElement.id = options.id;
  if (options.long) valueElement.title = value;
  return el('div', { className: 'status-row' }, [el('span', { className: 'status-label', text: label }), valueElement]);
}

function activeClass(on: boolean): string {
  return on ? 'status-active' : 'status-inactive';
}

export function renderDashboard(container: HTMLElement, status: BoxStatus | null | undefined): void {
  if (!status) {
    container.replaceChildren(
      el('div', { className: 'status-badge disconnected' }, [
        el('span', { className: 'status-dot red' }),
        translate('dashboard.disconnected'),
      ]),
    );
    return;
  }
  if (identityBusy) return;

  const bootstrap = Number(status.tor_bootstrap);
  const paused = status.paused === true;
  const ready = bootstrap === 100 && !paused;
  const [badgeClass, dotClass, badgeKey] = paused
    ? ['bootstrapping', 'orange', 'dashboard.paused']
    : ready
      ? ['connected', 'green', 'dashboard.connected']
      : ['bootstrapping', 'orange', 'dashboard.disconnected'];

  const badge = el('div', { className: `status-badge ${badgeClass}`, style: 'justify-content:center;margin-bottom:28px' }, [
    el('span', { className: `status-dot ${dotClass}` }),
    translate(badgeKey),
  ]);

  const torCard = el('div', { className: 'card' }, [
    el('div', { className: 'card-header', text: translate('dashboard.tor_bootstrap') }),
    el('div', { className: ready ? 'progress-bar' : 'progress-bar progress-active' }, [
      el('div', { className: 'progress-fill', style: `width:${bootstrap}%` }),
    ]),
    el('div', { className: 'progress-label', text: `${bootstrap}%` }),
  ]);

  const networkCard = el('div', { className: 'card' }, [
    el('div', { className: 'card-header', text: translate('dashboard.network') }),
    row('IP', 'status-value mono', status.local_ip ? status.local_ip : '—', { long: true }),
    row(
      translate('dashboard.wifi'),
      `status-value ${activeClass(status.wifi_connected === true)}`,
      status.wifi_ssid ? status.wifi_ssid : translate('dashboard.inactive'),
      { long: true },
    ),
    row(translate('dashboard.bridges'), 'status-value', `${status.bridges_count} actives`),
    row('Kill Switch', 'status-value', '…', { id: 'killswitch-status' }),
  ]);

  const systemCard = el('div', { className: 'card' }, [
    el('div', { className: 'card-header', text: translate('dashboard.system') }),
    row(
      translate('dashboard.jitter'),
      `status-value ${activeClass(status.jitter_active === true)}`,
      translate(status.jitter_active ? 'dashboard.active' : 'dashboard.inactive'),
    ),
    row(
      translate('dashboard.noise'),
      `status-value ${activeClass(status.noise_active === true)}`,
      translate(status.noise_active ? 'dashboard.active' : 'dashboard.inactive'),
    ),
    row(translate('dashboard.uptime'), 'status-value mono', formatUptime(status.uptime_seconds)),
  ]);

  const dimmed = bootstrap < 100 || paused;
  const identityButton = el('button', {
    id: 'btn-new-identity',
    className: 'btn-primary',
    style: `width:100%;margin-bottom:12px${dimmed ? ';opacity:0.4;pointer-events:none' : ''}`,
    text: translate('dashboard.new_identity'),
  });
  const rebootButton = el('button', {
    id: 'btn-reboot',
    className: 'btn-secondary btn-danger',
    style: 'flex:1',
    text: translate('dashboard.reboot'),
  });
  const pauseButton = el('button', {
    id: 'btn-pause',
    className: 'btn-secondary btn-warning',
    style: 'flex:1',
    text: paused ? `▶ ${translate('dashboard.resume')}` : `⏸ ${translate('dashboard.pause')}`,
    attrs: { 'data-paused': String(paused) },
  });
  const settingsButton = el('button', {
    id: 'btn-settings',
    className: 'btn-secondary',
    style: 'padding:12px 14px',
    text: '⚙',
  });

  container.replaceChildren(
    badge,
    torCard,
    networkCard,
    systemCard,
    identityButton,
    el('div', { className: 'actions-row' }, [rebootButton, pauseButton, settingsButton]),
  );

  identityButton.addEventListener('click', () => void requestNewIdentity(identityButton, torCard));
  rebootButton.addEventListener('click', () => void requestReboot(rebootButton));
  pauseButton.addEventListener('click', () => void requestPauseOrResume(pauseButton));
  settingsButton.addEventListener('click', () => settingsRequest?.());

  isKillSwitchEnabled().then(
    (enabled) => {
      // Looked up when the answer comes: it belongs in the newest rebuild's cell.
      const cell = document.getElementById('killswitch-status');
      if (!cell) return;
      cell.textContent = translate(enabled === true ? 'dashboard.active' : 'dashboard.inactive');
      cell.className = `status-value ${activeClass(enabled === true)}`;
    },
    () => undefined,
  );
}

const IDENTITY_CHECK =
  '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" ' +
  'stroke-linecap="round" stroke-linejoin="round" style="margin-right:6px" aria-hidden="true">' +
  '<polyline points="20 6 9 17 4 12"/></svg>';

async function requestNewIdentity(button: HTMLButtonElement, torCard: HTMLElement): Promise<void> {
  if (button.disabled) return;
  identityBusy = true;
  button.disabled = true;
  button.replaceChildren(smallSpinner(16));
  torCard.classList.add('card-flash');
  const unflash = (): void => {
    setTimeout(() => torCard.classList.remove('card-flash'), CARD_FLASH_MS);
  };
  try {
    await torNewIdentity();
  } catch {
    identityBusy = false;
    button.disabled = false;
    button.textContent = translate('dashboard.new_identity');
    unflash();
    return;
  }
  unflash();
  button.style.background = 'var(--accent)';
  button.style.color = '#000';
  button.replaceChildren(fromMarkup(IDENTITY_CHECK), translate('dashboard.identity_changed'));
  setTimeout(() => {
    identityBusy = false;
    button.disabled = false;
    button.style.background = '';
    button.style.color = '';
    button.textContent = translate('dashboard.new_identity');
  }, IDENTITY_SUCCESS_MS);
}

async function requestReboot(button: HTMLButtonElement): Promise<void> {
  const confirmed = await confirmDialog(translate('dashboard.reboot_warning'), translate('dashboard.reboot'), '', 'danger');
  if (!confirmed) return;
  button.disabled = true;
  button.textContent = '...';
  // The box's status stream ends as it restarts, which takes the page to the waiting screen.
  rebootBox().catch(() => undefined);
}

async function requestPauseOrResume(button: HTMLButtonElement): Promise<void> {
  const paused = button.dataset.paused === 'true';
  const confirmed = paused
    ? await confirmDialog(translate('dashboard.resume_warning'), translate('dashboard.resume'), '', 'accent')
    : await confirmDialog(translate('dashboard.pause_warning'), translate('dashboard.pause'), '', 'warning');
  if (!confirmed) return;
  button.disabled = true;
  button.textContent = '...';
  try {
    await (paused ? resumeBox() : pauseBox());
  } catch (failure) {
    void alertDialog(typeof failure === 'string' ? failure : translate('dashboard.error'));
  }
  // The label stays "..." until the box's next status rebuilds the dashboard.
  button.disabled = false;
}
