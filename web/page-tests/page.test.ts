import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  boxStatus,
  callsOf,
  emit,
  openPage,
  serveDist,
  snapshot,
  type PageServer,
  type Reply,
  type Session,
} from './harness';

let server: PageServer;
let session: Session | null = null;

beforeAll(async () => {
  server = await serveDist();
});

afterAll(async () => {
  await server.close();
});

afterEach(async () => {
  if (!session) return;
  const finished = session;
  session = null;
  await finished.close();
  expect(finished.outsideRequests).toEqual([]);
  expect(finished.problems).toEqual([]);
});

const NO_UPDATE: Reply = { resolve: { available: false, version: null, date: null, body: null } };

const BASE_REPLIES: Record<string, Reply> = {
  check_for_updates: NO_UPDATE,
  is_kill_switch_enabled: { resolve: false },
  'autostart:is_enabled': { resolve: true },
  'opener:open_url': { resolve: null },
};

const NETWORKS = [
  { ssid: 'Maison', signal: 92, security: 'WPA2' },
  { ssid: 'Voisins 5G', signal: 64, security: 'WPA2/WPA3' },
  { ssid: '<img src=x onerror=alert(1)>', signal: 45, security: 'WPA2' },
  { ssid: 'Café & "Bar"', signal: 12, security: 'Open' },
];

async function open(replies: Record<string, Reply> = {}, locale?: string): Promise<Session> {
  session = await openPage(server, { ...BASE_REPLIES, ...replies }, locale ? { locale } : {});
  return session;
}

const text = (s: Session, selector: string): Promise<string> =>
  s.page.locator(selector).first().innerText();

describe.each([
  ['fr', 'Branchez le boîtier en USB-C', 'Connecté', 'Paramètres', 'Lancement automatique au démarrage'],
  ['en', 'Plug in the box via USB-C', 'Connected', 'Settings', 'Launch at startup'],
])('in %s', (locale, waitingText, connectedText, settingsTitle, autostartText) => {
  it('waits for the box, then shows the dashboard and the settings', async () => {
    const s = await open({}, locale);
    expect(await text(s, '#waiting-message')).toBe(waitingText);
    expect(await s.page.locator('#btn-diagnose').isVisible()).toBe(false);
    expect(await s.page.locator('#lang-switcher').isVisible()).toBe(true);
    expect(await s.page.locator(`#lang-switcher .lang-btn-active`).getAttribute('data-locale')).toBe(locale);
    await snapshot(s.page, `waiting-${locale}`);

    await emit(s.page, 'status-updated', boxStatus());
    expect((await text(s, '#dashboard-content .status-badge')).toLowerCase()).toBe(connectedText.toLowerCase());
    expect(await s.page.locator('#lang-switcher').isVisible()).toBe(false);
    expect(await text(s, '#killswitch-status')).not.toBe('…');
    await snapshot(s.page, `dashboard-${locale}`);

    await s.page.click('#btn-settings');
    expect(await text(s, '#settings-screen h1')).toBe(settingsTitle);
    expect(await s.page.locator('#toggle-autostart').getAttribute('data-enabled')).toBe('true');
    expect(await s.page.locator('#settings-content').innerText()).toContain(autostartText);
    await snapshot(s.page, `settings-${locale}`);

    // The page as a whole never scrolls; only a screen does, vertically.
    const overflow = await s.page.evaluate(() => ({
      page: document.documentElement.scrollHeight - window.innerHeight,
      screen: getComputedStyle(document.getElementById('settings-screen') as HTMLElement).overflowY,
    }));
    expect(overflow).toEqual({ page: 0, screen: 'auto' });
    await s.page.locator('#settings-screen').evaluate((screen) => screen.scrollTo(0, screen.scrollHeight));
    await snapshot(s.page, `settings-bottom-${locale}`);
  });

  it('walks through the setup', async () => {
    const s = await open(
      {
        scan_wifi: { resolve: NETWORKS },
        setup_wifi: { resolve: { ok: true } },
        get_status: { resolve: boxStatus({ setup_done: false, wifi_ssid: 'Maison' }) },
        setup_bridges: { resolve: { ok: true } },
        setup_tier: { resolve: { ok: true } },
      },
      locale,
    );
    await emit(s.page, 'status-updated', boxStatus({ setup_done: false }));
    await s.page.locator('#setup-content .wifi-network-item').nth(3).waitFor();
    await snapshot(s.page, `setup-wifi-${locale}`);

    await s.page.locator('#setup-content .wifi-network-item').first().click();
    await s.page.locator('#password').fill('correct horse');
    await snapshot(s.page, `setup-password-${locale}`);
    await s.page.click('#btn-wifi-submit');
    await s.page.locator('#bridges').waitFor({ timeout: 5000 });
    expect(await callsOf(s.page, 'setup_wifi')).toEqual([{ ssid: 'Maison', password: 'correct horse' }]);

    await s.page.fill('#bridges', 'obfs4 not-a-bridge');
    await s.page.click('#btn-bridges-submit');
    await s.page.locator('#bridges-error .error-banner').waitFor();
    await snapshot(s.page, `setup-bridges-error-${locale}`);

    await s.page.click('#btn-bridges-skip');
    await s.page.locator('#setup-content svg polyline').waitFor();
    await snapshot(s.page, `setup-success-${locale}`);
    expect(await callsOf(s.page, 'setup_tier')).toEqual([{ tier: 1, account: null }]);
    await s.page.locator('#dashboard-screen.active').waitFor({ timeout: 5000 });
  });
});

describe('the page', () => {
  it('shows hostile network names as typed and runs nothing', async () => {
    const s = await open({ scan_wifi: { resolve: NETWORKS } });
    await emit(s.page, 'status-updated', boxStatus({ setup_done: false }));
    const items = s.page.locator('#setup-content .wifi-network-item');
    await items.nth(3).waitFor();
    expect(await items.nth(2).innerText()).toContain('<img src=x onerror=alert(1)>');
    expect(await items.nth(3).innerText()).toContain('Café & "Bar"');
    expect(await s.page.locator('#setup-content img').count()).toBe(0);

    await items.nth(2).click();
    await s.page.locator('#wifi-form').waitFor({ state: 'visible' });
    expect(await text(s, '#wifi-selected-ssid')).toBe('<img src=x onerror=alert(1)>');
    await s.page.waitForTimeout(300);
    expect(s.dialogs).toEqual([]);
  });

  it('masks the password until the eye is pressed', async () => {
    const s = await open({ scan_wifi: { resolve: NETWORKS } });
    await emit(s.page, 'status-updated', boxStatus({ setup_done: false }));
    await s.page.locator('#setup-content .wifi-network-item').first().click();
    const masking = (): Promise<string> =>
      s.page.locator('#password').evaluate((input) => getComputedStyle(input).getPropertyValue('-webkit-text-security'));
    expect(await masking()).toBe('disc');
    expect(await s.page.locator('#password').getAttribute('type')).toBe('text');
    // Focusing the field must not pull the screens waiting off to the side into view.
    expect(await s.page.evaluate(() => document.getElementById('app')?.scrollLeft)).toBe(0);
    await s.page.click('.password-toggle');
    await s.page.waitForTimeout(300);
    expect(await masking()).toBe('none');
    expect(await s.page.locator('.password-toggle .eye-closed').isVisible()).toBe(true);
    await s.page.click('.password-toggle');
    await s.page.waitForTimeout(300);
    expect(await masking()).toBe('disc');
    expect(await s.page.locator('#password').evaluate((input) => input.classList.contains('password-reveal'))).toBe(false);
  });

  it('confirms before pausing, and shows a refusal in its own dialog', async () => {
    const s = await open({ pause_box: { reject: 'POST /api/pause: connection failed' } });
    await emit(s.page, 'status-updated', boxStatus());
    await s.page.click('#btn-pause');
    await s.page.locator('#confirm-modal').waitFor({ state: 'visible' });
    await snapshot(s.page, 'dialog-pause-fr');
    const background = await s.page.locator('#modal-confirm').evaluate((b) => getComputedStyle(b).backgroundColor);
    expect(background).toBe('rgb(245, 158, 11)');

    await s.page.click('#modal-cancel');
    await s.page.locator('#confirm-modal').waitFor({ state: 'hidden' });
    expect(await callsOf(s.page, 'pause_box')).toEqual([]);

    await s.page.click('#btn-pause');
    await s.page.click('#modal-confirm');
    await s.page.waitForFunction(() => document.getElementById('modal-message')?.textContent?.includes('POST'));
    expect(await text(s, '#modal-message')).toBe('POST /api/pause: connection failed');
    expect(await text(s, '#modal-confirm')).toBe('OK');
    expect(await s.page.locator('#modal-cancel').isVisible()).toBe(false);
    expect(s.dialogs).toEqual([]);
    await snapshot(s.page, 'dialog-error-fr');
    await s.page.keyboard.press('Enter');
    await s.page.locator('#confirm-modal').waitFor({ state: 'hidden' });
    expect(await text(s, '#btn-pause')).toBe('...');
  });

  it('keeps a failure from answering the confirmation open when it comes', async () => {
    const s = await open({ pause_box: { pending: true }, reboot_box: { resolve: {} } });
    await emit(s.page, 'status-updated', boxStatus());
    await s.page.click('#btn-pause');
    await s.page.click('#modal-confirm');
    await s.page.locator('#confirm-modal').waitFor({ state: 'hidden' });
    await s.page.click('#btn-reboot');
    await s.page.locator('#confirm-modal').waitFor({ state: 'visible' });
    await s.page.evaluate(() =>
      (window as unknown as { __fake: { settle(c: string, o: unknown): void } }).__fake.settle('pause_box', {
        reject: 'POST /api/pause: connection failed',
      }),
    );
    await s.page.waitForTimeout(100);
    expect(await text(s, '#modal-message')).toContain('redémarrer');
    await s.page.click('#modal-cancel');
    await s.page.waitForFunction(() => document.getElementById('modal-message')?.textContent?.startsWith('POST'));
    expect(await s.page.locator('#modal-cancel').isVisible()).toBe(false);
    await s.page.click('#modal-confirm');
    await s.page.locator('#confirm-modal').waitFor({ state: 'hidden' });
    expect(await callsOf(s.page, 'reboot_box')).toEqual([]);
  });

  it('closes a confirmation whose screen goes away, and confirming it then sends nothing', async () => {
    const s = await open({ reboot_box: { resolve: {} } });
    await emit(s.page, 'status-updated', boxStatus());
    await s.page.click('#btn-reboot');
    await s.page.locator('#confirm-modal').waitFor({ state: 'visible' });
    await emit(s.page, 'box-disconnected');
    await s.page.locator('#confirm-modal').waitFor({ state: 'hidden', timeout: 3000 });
    await s.page.locator('#waiting-screen.active').waitFor();
    await s.page.keyboard.press('Enter');
    await s.page.locator('#modal-confirm').dispatchEvent('click');
    await s.page.waitForTimeout(100);
    expect(await callsOf(s.page, 'reboot_box')).toEqual([]);
  });

  it('tells of a newer version after 3 s and leads to the settings', async () => {
    const s = await open({
      check_for_updates: { resolve: { available: true, version: '1.3.0', date: null, body: null } },
    });
    await s.page.locator('#app-update-toast').waitFor({ state: 'visible', timeout: 6000 });
    expect(await text(s, '#app-update-toast-version')).toBe('v1.3.0');
    await snapshot(s.page, 'notice-fr');
    await s.page.click('#app-update-toast-msg');
    await s.page.locator('#settings-screen.active').waitFor();
    await s.page.locator('#app-update-toast').waitFor({ state: 'hidden' });
  });

  it('scans and lists networks in the settings, with the kill switch tip on hover', async () => {
    const s = await open({ scan_wifi: { resolve: NETWORKS } }, 'en');
    await emit(s.page, 'status-updated', boxStatus());
    await s.page.click('#btn-settings');
    await s.page.click('#settings-content #btn-scan-wifi');
    await s.page.locator('#wifi-scan-results .wifi-network').nth(3).waitFor();
    expect(await s.page.locator('#wifi-scan-results img').count()).toBe(0);
    await s.page.hover('.info-tip');
    await snapshot(s.page, 'settings-wifi-en');
    await s.page.locator('#wifi-scan-results .wifi-network').first().click();
    await s.page.locator('#wifi-password').waitFor();
    await snapshot(s.page, 'settings-wifi-form-en');
  });

  it('opens the bridges page through the link opener, loading nothing itself', async () => {
    const s = await open();
    await emit(s.page, 'status-updated', boxStatus());
    await s.page.click('#btn-settings');
    await s.page.click('#settings-bridges-link');
    await s.page.waitForTimeout(100);
    expect(await callsOf(s.page, 'opener:open_url')).toEqual([
      { url: 'https://bridges.torproject.org/bridges/en?transport=obfs4' },
    ]);
    expect(s.page.url()).toBe(`${server.origin}/`);
  });

  it('shows a bootstrapping box and the waiting screen again when it goes away', async () => {
    const s = await open();
    await emit(s.page, 'status-updated', boxStatus({ tor_bootstrap: 45, uptime_seconds: 125, bridges_count: 0 }));
    await snapshot(s.page, 'dashboard-bootstrapping-fr');
    await emit(s.page, 'box-disconnected');
    await s.page.locator('#waiting-screen.active').waitFor();
    expect(await s.page.locator('#lang-switcher').isVisible()).toBe(true);
  });

  it('runs endless animations only on the screen it shows, and hides the others once slid out', async () => {
    // The screen of every endless animation still running, and every screen not hidden.
    const activity = (s: Session) =>
      s.page.evaluate(() => ({
        running: document
          .getAnimations()
          .filter((animation) => animation.playState === 'running')
          .filter((animation) => animation.effect?.getTiming().iterations === Infinity)
          .map((animation) => {
            const target = (animation.effect as KeyframeEffect).target;
            return target?.closest('.screen')?.id ?? 'outside any screen';
          })
          .filter((screen, index, all) => all.indexOf(screen) === index),
        shown: Array.from(document.querySelectorAll('.screen'))
          .filter((screen) => getComputedStyle(screen).visibility !== 'hidden')
          .map((screen) => screen.id),
      }));
    const settled = (s: Session, screen: string) =>
      s.page.waitForFunction(
        (id) =>
          Array.from(document.querySelectorAll('.screen')).every(
            (other) => (getComputedStyle(other).visibility === 'hidden') !== (other.id === id),
          ),
        screen,
      );

    const s = await open();
    expect(await activity(s)).toEqual({ running: ['waiting-screen'], shown: ['waiting-screen'] });

    // A bootstrapping box: the badge, the orange dot and the progress shimmer all pulse.
    await emit(s.page, 'status-updated', boxStatus({ tor_bootstrap: 45 }));
    await s.page.locator('#dashboard-content .status-badge.bootstrapping').waitFor();
    await settled(s, 'dashboard-screen');
    expect(await activity(s)).toEqual({ running: ['dashboard-screen'], shown: ['dashboard-screen'] });

    await s.page.click('#btn-settings');
    await settled(s, 'settings-screen');
    expect(await activity(s)).toEqual({ running: [], shown: ['settings-screen'] });

    await s.page.click('#btn-back-dashboard');
    await settled(s, 'dashboard-screen');
    expect(await activity(s)).toEqual({ running: ['dashboard-screen'], shown: ['dashboard-screen'] });

    await emit(s.page, 'box-disconnected');
    await settled(s, 'waiting-screen');
    expect(await activity(s)).toEqual({ running: ['waiting-screen'], shown: ['waiting-screen'] });

    // While other windows cover the whole window, as the shell tells the page, nothing runs.
    const obscured = (on: boolean) =>
      s.page.evaluate((flag) => document.documentElement.toggleAttribute('data-window-obscured', flag), on);
    await obscured(true);
    expect((await activity(s)).running).toEqual([]);
    await obscured(false);
    expect((await activity(s)).running).toEqual(['waiting-screen']);
  });
});

describe('what the keyboard reaches', () => {
  // Where the focus lands after each of `presses` Tab presses.
  async function tabStops(s: Session, presses: number): Promise<string[]> {
    const stops: string[] = [];
    for (let i = 0; i < presses; i++) {
      await s.page.keyboard.press('Tab');
      stops.push(
        await s.page.evaluate(() => {
          const focused = document.activeElement;
          if (!focused || focused === document.body) return 'body';
          const holder = focused.closest('.screen, #confirm-modal, #lang-switcher, #app-update-toast');
          return holder ? holder.id : `outside:${focused.tagName}`;
        }),
      );
    }
    return stops;
  }

  it('is only the shown screen: a dashboard left behind takes no key', async () => {
    const s = await open({ tor_new_identity: { resolve: {} } });
    await emit(s.page, 'status-updated', boxStatus());
    await emit(s.page, 'box-disconnected');
    await s.page.locator('#waiting-screen.active').waitFor();
    const stops = await tabStops(s, 8);
    expect(new Set(stops.filter((stop) => stop !== 'body'))).toEqual(new Set(['lang-switcher']));
    await s.page.keyboard.press('Enter');
    await s.page.keyboard.press('Tab');
    await s.page.keyboard.press('Enter');
    await s.page.waitForTimeout(100);
    expect(await callsOf(s.page, 'tor_new_identity')).toEqual([]);
    expect(await s.page.locator('#confirm-modal').isVisible()).toBe(false);
    expect(await s.page.locator('#waiting-screen.active').count()).toBe(1);
  });

  it('is only the dialog while it is open', async () => {
    const s = await open();
    await emit(s.page, 'status-updated', boxStatus());
    await s.page.click('#btn-reboot');
    await s.page.locator('#confirm-modal').waitFor({ state: 'visible' });
    // Past its last button the focus leaves the document, never for the dashboard below.
    const stops = await tabStops(s, 6);
    expect(new Set(stops.filter((stop) => stop !== 'body'))).toEqual(new Set(['confirm-modal']));
    await s.page.click('#modal-cancel');
    await s.page.locator('#confirm-modal').waitFor({ state: 'hidden' });
    expect(await tabStops(s, 1)).toEqual(['dashboard-screen']);
  });
});

const LONG_SSID = 'Livebox-4F2A-Appartement-Etage-3';
const IPV6 = '2001:0db8:85a3:0000:0000:8a2e:0370:7334';
const CHANGELOG = ['Tor 0.4.9.1', 'Ponts plus rapides', 'Correctif Wi-Fi', 'Journal réduit', 'Horloge', 'Divers'].join('\n');

describe.each(['fr', 'en'])('the layout at 480 by 680 in %s', (locale) => {
  // How much taller a button grows once clicked, while its request runs (and it is disabled).
  async function heightGrowthWhileWorking(s: Session, id: string): Promise<number> {
    const height = (): Promise<number> =>
      s.page.locator(`#${id}`).evaluate((button) => button.getBoundingClientRect().height);
    const idle = await height();
    await s.page.click(`#${id}`);
    await s.page.waitForFunction((buttonId) => (document.getElementById(buttonId) as HTMLButtonElement).disabled, id);
    return (await height()) - idle;
  }

  // Where every element of the shown screen stands, and whether that screen or the page scrolls.
  async function screenLayout(s: Session): Promise<{ boxes: string[]; scrolls: boolean[] }> {
    return s.page.evaluate(() => {
      const screen = document.querySelector('.screen.active') as HTMLElement;
      const boxes = Array.from(screen.querySelectorAll('*')).map((element) => {
        const r = element.getBoundingClientRect();
        return `${element.tagName}#${element.id}.${element.className}: ${r.left},${r.top} ${r.width}x${r.height}`;
      });
      const root = document.documentElement;
      return {
        boxes,
        scrolls: [screen.scrollHeight > screen.clientHeight, root.scrollHeight > root.clientHeight],
      };
    });
  }

  it('floats the update notice bottom right over the dashboard, moving nothing', async () => {
    const s = await open(
      { check_for_updates: { resolve: { available: true, version: '1.3.0', date: null, body: null } } },
      locale,
    );
    await emit(s.page, 'status-updated', boxStatus());
    await s.page.locator('#dashboard-screen.active').waitFor();
    await s.page.waitForTimeout(450);
    const before = await screenLayout(s);
    expect(before.scrolls).toEqual([false, false]);

    await s.page.locator('#app-update-toast').waitFor({ state: 'visible', timeout: 6000 });
    await s.page.waitForTimeout(450);
    expect(await screenLayout(s)).toEqual(before);
    await snapshot(s.page, `notice-dashboard-${locale}`);

    const notice = await s.page.evaluate(() => {
      const element = document.getElementById('app-update-toast') as HTMLElement;
      const r = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      return {
        fromRight: window.innerWidth - r.right,
        fromBottom: window.innerHeight - r.bottom,
        position: style.position,
        background: style.backgroundColor,
        blur: style.backdropFilter || style.getPropertyValue('-webkit-backdrop-filter'),
        onTop: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('#app-update-toast') !== null,
      };
    });
    const [red, green, blue, alpha] = (notice.background.match(/[\d.]+/g) ?? []).map(Number);
    expect([red, green, blue]).toEqual([10, 10, 10]);
    expect(alpha).toBeCloseTo(0xe6 / 255, 2);
    expect(notice).toMatchObject({ fromRight: 16, fromBottom: 16, position: 'fixed', blur: 'blur(16px)', onTop: true });

    // The dialog's card: nothing of the page shows through it where no blur is drawn.
    await s.page.click('#btn-reboot');
    await s.page.locator('#confirm-modal').waitFor({ state: 'visible' });
    const card = await s.page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.modal-card') as HTMLElement);
      return [style.backgroundColor, style.backdropFilter || style.getPropertyValue('-webkit-backdrop-filter')];
    });
    expect(card).toEqual(['rgb(17, 17, 17)', 'blur(20px)']);
    await s.page.click('#modal-cancel');
  });

  it('keeps long values inside their card, with the full text as a tooltip', async () => {
    const s = await open({}, locale);
    await emit(s.page, 'status-updated', boxStatus({ wifi_ssid: LONG_SSID, local_ip: IPV6 }));
    const cells = await s.page.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>('#dashboard-content .status-value')).map((cell) => {
        const card = cell.closest('.card') as HTMLElement;
        return {
          inside: cell.getBoundingClientRect().right <= card.getBoundingClientRect().right - 16,
          title: cell.title,
        };
      }),
    );
    expect(cells.every((cell) => cell.inside)).toBe(true);
    expect(cells.map((cell) => cell.title).filter(Boolean)).toEqual([IPV6, LONG_SSID]);
    await snapshot(s.page, `dashboard-long-${locale}`);
  });

  it('lays the settings out with room: rows apart, a whole changelog, refusals beside their controls', async () => {
    const s = await open(
      {
        pi_update_check: { resolve: { available: true, version: '2.1.0', changelog: CHANGELOG } },
        enable_kill_switch: { reject: 'nft: Operation not permitted (os error 1)' },
        setup_bridges: { reject: 'POST /api/setup/bridges: 400 Bad Request' },
        scan_wifi: { resolve: NETWORKS },
        setup_wifi: { pending: true },
      },
      locale,
    );
    await emit(s.page, 'status-updated', boxStatus());
    await s.page.click('#btn-settings');
    await s.page.click('#settings-content #btn-scan-wifi');
    await s.page.locator('#wifi-scan-results .wifi-network').first().click();
    await s.page.locator('#wifi-password').fill('x');
    expect(await heightGrowthWhileWorking(s, 'btn-connect-wifi')).toBe(0);
    await snapshot(s.page, `settings-connecting-${locale}`);

    await s.page.click('#toggle-killswitch');
    await s.page.locator('#killswitch-error').waitFor();
    expect(await s.page.locator('#toggle-killswitch').getAttribute('data-enabled')).toBe('false');
    await s.page.fill('#bridges-input', 'obfs4 192.0.2.1:443 ABC');
    await s.page.click('#btn-save-bridges');
    await s.page.locator('#bridges-save-error').waitFor();
    await snapshot(s.page, `settings-refusals-${locale}`);

    await s.page.click('#btn-check-pi-update');
    await s.page.locator('#pi-update-status.update-available').waitFor();
    await s.page.locator('#settings-screen').evaluate((screen) => screen.scrollTo(0, screen.scrollHeight));
    await snapshot(s.page, `settings-changelog-${locale}`);
    const layout = await s.page.evaluate(() => {
      const line = document.getElementById('pi-update-status') as HTMLElement;
      const rows = Array.from(document.querySelectorAll<HTMLElement>('#settings-content .settings-row'));
      const shown = rows.filter((row) => (row.lastElementChild as HTMLElement).offsetParent !== null);
      const rowGaps = shown.map((row) => {
        const [first, last] = [row.firstElementChild as HTMLElement, row.lastElementChild as HTMLElement];
        return last.getBoundingClientRect().left - first.getBoundingClientRect().right;
      });
      return { cut: line.scrollHeight - line.clientHeight, narrowestGap: Math.min(...rowGaps) };
    });
    expect(layout.cut).toBe(0);
    expect(layout.narrowestGap).toBeGreaterThanOrEqual(12);
  });

  it('keeps buttons one line high while they work, and the banner buttons apart in a row', async () => {
    const s = await open(
      {
        scan_wifi: { resolve: NETWORKS },
        setup_wifi: { pending: true },
        get_status: { resolve: boxStatus({ setup_done: false, wifi_ssid: 'Maison' }) },
        setup_bridges: { reject: 'POST /api/setup/bridges: connection failed' },
      },
      locale,
    );
    await emit(s.page, 'status-updated', boxStatus({ setup_done: false }));
    await s.page.locator('#setup-content .wifi-network-item').first().click();
    await s.page.locator('#password').fill('x');
    expect(await heightGrowthWhileWorking(s, 'btn-wifi-submit')).toBe(0);
    await snapshot(s.page, `setup-connecting-${locale}`);

    await s.page.evaluate(() =>
      (window as unknown as { __fake: { settle(command: string, outcome: unknown): void } }).__fake.settle('setup_wifi', {
        resolve: { ok: true },
      }),
    );
    await s.page.locator('#bridges').waitFor({ timeout: 5000 });
    await s.page.fill('#bridges', `obfs4 192.0.2.10:443 ${'A'.repeat(40)} cert=AbC iat-mode=0`);
    await s.page.click('#btn-bridges-submit');
    await s.page.locator('#bridges-error .error-banner [data-action="back"]').waitFor();
    const buttons = await s.page.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>('#bridges-error .btn-retry')).map((button) => {
        const box = button.getBoundingClientRect();
        return { top: box.top, left: box.left, right: box.right, height: box.height };
      }),
    );
    expect(buttons).toHaveLength(2);
    const [retry, back] = buttons as [(typeof buttons)[0], (typeof buttons)[0]];
    expect(back.top).toBe(retry.top);
    expect(back.height).toBe(retry.height);
    expect(back.left - retry.right).toBeGreaterThanOrEqual(8);
    await snapshot(s.page, `setup-bridges-refused-${locale}`);
    // Two steps of the wizard, each with its waits: more than one screen's worth of time.
  }, 60000);
});
