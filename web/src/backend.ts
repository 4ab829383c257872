// The page's one way to the back end. Nothing else in the page touches `window.shell`: the
// shell injects that bridge before any page script runs, and tests put a fake in its place.

import type { BoxStatus, BoxUpdateInfo, UpdateCheckResult, UsbCheckResult, WifiNetwork } from './types';

type Arguments = Record<string, unknown>;

interface ShellBridge {
  invoke(command: string, args: Arguments): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    shell?: ShellBridge;
  }
}

/** Code with which `setupWifi` fails when the box never reports the network it was given. */
export const WIFI_CONNECTION_FAILED = 'wifi_connection_failed';

/** How often, and how far apart, `setupWifi` asks whether the box has joined the network. */
export const WIFI_CONFIRM_ATTEMPTS = 15;
export const WIFI_CONFIRM_INTERVAL_MS = 1000;

function bridge(): ShellBridge {
  const shell = window.shell;
  if (!shell) throw 'The page bridge is not available';
  return shell;
}

function invoke<T>(command: string, args: Arguments = {}): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (missing) {
    return Promise.reject(missing);
  }
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function getStatus(): Promise<BoxStatus | null> {
  return invoke<BoxStatus | null>('get_status');
}

/**
 * Hands the box a Wi-Fi network, then waits until the box reports being connected to exactly
 * that network. Rejects with the command's own rejection, or with `WIFI_CONNECTION_FAILED`.
 */
export async function setupWifi(ssid: string, password: string): Promise<void> {
  await invoke('setup_wifi', { ssid, password });
  for (let attempt = 0; attempt < WIFI_CONFIRM_ATTEMPTS; attempt++) {
    await sleep(WIFI_CONFIRM_INTERVAL_MS);
    try {
      const status = await getStatus();
      if (status && status.wifi_connected === true && status.wifi_ssid === ssid) return;
    } catch {
      // The box may be restarting its network; this attempt simply failed.
    }
  }
  throw WIFI_CONNECTION_FAILED;
}

export function setupBridges(bridges: string, skip: boolean): Promise<unknown> {
  return invoke('setup_bridges', { bridges, skip });
}

export function setupTier(tier: number, account: string | null): Promise<unknown> {
  return invoke('setup_tier', { tier, account });
}

export function torNewIdentity(): Promise<unknown> {
  return invoke('tor_new_identity');
}

export function rebootBox(): Promise<unknown> {
  return invoke('reboot_box');
}

export function pauseBox(): Promise<unknown> {
  return invoke('pause_box');
}

export function resumeBox(): Promise<unknown> {
  return invoke('resume_box');
}

export function scanWifi(): Promise<WifiNetwork[]> {
  return invoke<WifiNetwork[]>('scan_wifi');
}

export function piUpdateCheck(): Promise<BoxUpdateInfo | null> {
  return invoke<BoxUpdateInfo | null>('pi_update_check');
}

export function isKillSwitchEnabled(): Promise<boolean> {
  return invoke<boolean>('is_kill_switch_enabled');
}

export function enableKillSwitch(): Promise<null> {
  return invoke<null>('enable_kill_switch');
}

export function disableKillSwitch(): Promise<null> {
  return invoke<null>('disable_kill_switch');
}

export function checkForUpdates(): Promise<UpdateCheckResult> {
  return invoke<UpdateCheckResult>('check_for_updates');
}

export function checkUsbInterface(): Promise<UsbCheckResult> {
  return invoke<UsbCheckResult>('check_usb_interface');
}

/** Opens an address in the user's default browser; the page itself never loads it. */
export async function openInBrowser(url: string): Promise<void> {
  await invoke('opener:open_url', { url });
}

export function isAutostartEnabled(): Promise<boolean> {
  return invoke<boolean>('autostart:is_enabled');
}

export async function enableAutostart(): Promise<void> {
  await invoke('autostart:enable');
}

export async function disableAutostart(): Promise<void> {
  await invoke('autostart:disable');
}

// Subscriptions are asked for once and never withdrawn; a refused one is not reported, the page
// then simply never hears that event.
function subscribe(event: string, handler: (payload: unknown) => void): void {
  try {
    bridge()
      .listen(event, handler)
      .catch(() => undefined);
  } catch {
    // No bridge, no events.
  }
}

export function onBoxConnected(handler: () => void): void {
  subscribe('box-connected', () => handler());
}

export function onBoxDisconnected(handler: () => void): void {
  subscribe('box-disconnected', () => handler());
}

export function onStatusUpdate(handler: (status: BoxStatus) => void): void {
  subscribe('status-updated', (payload) => handler(payload as BoxStatus));
}

export function onNavigateSettings(handler: () => void): void {
  subscribe('navigate-settings', () => handler());
}
