// The shapes of what the back end sends the page, as it writes them.

/** The box's state, as each "status-updated" event and `get_status` carry it. */
export interface BoxStatus {
  tor_bootstrap: number;
  wifi_connected: boolean;
  wifi_ssid: string;
  bridges_count: number;
  noise_active: boolean;
  jitter_active: boolean;
  led_color: string;
  uptime_seconds: number;
  setup_done: boolean;
  paused: boolean;
  local_ip: string;
  pi_update_available: boolean;
  pi_update_version: string | null;
}

/** One network of a Wi-Fi scan. `signal` is a percentage as the box reports it (0 to 255). */
export interface WifiNetwork {
  ssid: string;
  signal: number;
  security: string;
}

/** The answer of the USB interface check. */
export interface UsbCheckResult {
  platform: string;
  interface_found: boolean;
  interface_name?: string | null;
  ip_address?: string | null;
  error?: string | null;
}

/** The answer of the check for a newer version of this program. */
export interface UpdateCheckResult {
  available: boolean;
  version: string | null;
  date: string | null;
  body: string | null;
}

/** The box's own answer about an update of its software, passed through unchanged. */
export interface BoxUpdateInfo {
  available?: boolean;
  version?: string;
  changelog?: string | null;
}

export type Platform = 'windows' | 'macos' | 'linux';
