import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, loadPageDocument, settle, statusOf } from './testing/fake-shell';

type Setup = typeof import('./setup');

let setup: Setup;
let shell: FakeShell;

async function freshWizard(locale = 'fr'): Promise<void> {
  vi.resetModules();
  setup = await import('./setup');
  (await import('./i18n')).setLocale(locale);
  (await import('./state')).page.currentScreen = 'setup';
}

const content = (): HTMLElement => document.getElementById('setup-content') as HTMLElement;
const find = <T extends HTMLElement = HTMLElement>(id: string): T => content().querySelector(`#${id}`) as T;

async function step(ms = 150): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

describe('signalBars', () => {
  it.each([
    [0, 1, 'var(--text)'],
    [39, 1, 'var(--text)'],
    [40, 2, 'var(--text)'],
    [59, 2, 'var(--text)'],
    [60, 3, 'var(--text)'],
    [79, 3, 'var(--text)'],
    [80, 4, 'var(--accent)'],
    [255, 4, 'var(--accent)'],
  ])('signal %i lights %i bars in %s', async (signal, lit, colour) => {
    await freshWizard();
    const holder = document.createElement('div');
    holder.innerHTML = setup.signalBars(signal);
    const svg = holder.querySelector('svg') as SVGElement;
    expect(svg.getAttribute('viewBox')).toBe('0 0 18 17');
    const bars = Array.from(svg.querySelectorAll('rect'));
    expect(bars.map((bar) => [bar.getAttribute('x'), bar.getAttribute('y'), bar.getAttribute('height')])).toEqual([
      ['0', '13', '4'],
      ['4', '10', '7'],
      ['8', '7', '10'],
      ['12', '4', '13'],
    ]);
    const fills = bars.map((bar) => bar.getAttribute('fill'));
    expect(fills).toEqual([...Array(lit).fill(colour), ...Array(4 - lit).fill('var(--text-muted)')]);
  });
});

describe('the bridge-line check', () => {
  const FINGERPRINT = '2B280B23E1107BB62ABFC40DDCC8824814F80A72';
  it.each([
    [`obfs4 192.0.2.10:443 ${FINGERPRINT} cert=AbC+/= iat-mode=0`, true],
    ['obfs4\t192.0.2.10:443\tA', true],
    ['obfs4 999.300.256.1:99999 Z', true],
    ['obfs4 192.0.2.10:443', false],
    [`obfs4 [2001:db8::1]:443 ${FINGERPRINT}`, false],
    [`Bridge obfs4 192.0.2.10:443 ${FINGERPRINT}`, false],
    [`OBFS4 192.0.2.10:443 ${FINGERPRINT}`, false],
    [`obfs4 bridge.example:443 ${FINGERPRINT}`, false],
    [`obfs4 192.0.2:443 ${FINGERPRINT}`, false],
    [`obfs4 192.0.2.10:443 -${FINGERPRINT}`, false],
  ])('%j passes: %s', async (line, passes) => {
    await freshWizard();
    expect(setup.isBridgeLine(line)).toBe(passes);
  });

  it('skips blank lines and takes lines ended by CR LF; one bad line refuses the whole text', async () => {
    await freshWizard();
    const good = 'obfs4 192.0.2.10:443 AAAA cert=x';
    expect(setup.bridgesTextIsValid(`${good}\r\n\r\n  ${good}  \r\n`)).toBe(true);
    expect(setup.bridgesTextIsValid(`${good}\nnot a bridge\n${good}`)).toBe(false);
  });
});

describe('the setup wizard', () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    localStorage.clear();
    loadPageDocument();
    shell = new FakeShell();
    shell.install();
    await freshWizard();
  });

  afterEach(() => vi.useRealTimers());

  async function enterStepOne(networks: unknown = []): Promise<void> {
    shell.on('scan_wifi', () => networks);
    setup.startWizard();
    await step();
    await settle();
  }

  async function pickFirstNetwork(): Promise<void> {
    (content().querySelector('.wifi-network-item') as HTMLElement).click();
    await step();
  }

  it('scans as soon as step 1 is built and lists every network in order, duplicates included', async () => {
    await enterStepOne([
      { ssid: 'Maison', signal: 90, security: 'WPA2' },
      { ssid: 'Maison', signal: 30, security: 'WPA2' },
      { ssid: 'Open', signal: 50, security: '' },
    ]);
    expect(shell.callsOf('scan_wifi')).toHaveLength(1);
    const items = Array.from(content().querySelectorAll('.wifi-network-item'));
    expect(items.map((item) => item.textContent)).toEqual(['MaisonWPA2', 'MaisonWPA2', 'Open']);
    expect(find<HTMLButtonElement>('btn-scan-wifi').disabled).toBe(false);
    expect(find('btn-scan-wifi').textContent).toBe('Scanner les réseaux');
    expect(document.querySelector('.step.active')?.getAttribute('data-step')).toBe('1');
  });

  it.each([
    ['an empty list', () => [], 'Aucun réseau trouvé'],
    [
      'a failed scan',
      () => {
        throw "Missing 'networks' field in response";
      },
      'Échec du scan WiFi',
    ],
  ])('shows a line for %s', async (_case, reply, text) => {
    shell.on('scan_wifi', reply);
    setup.startWizard();
    await step();
    await settle();
    expect(find('wifi-networks').textContent).toBe(text);
    expect(find<HTMLButtonElement>('btn-scan-wifi').disabled).toBe(false);
  });

  it('shows and sends a hostile network name exactly as scanned, running nothing', async () => {
    const ssid = `<img src=x onerror="window.__ran=1">&amp;'`;
    await enterStepOne([{ ssid, signal: 70, security: '<b>WPA</b>' }]);
    expect(content().querySelector('img')).toBeNull();
    expect(content().querySelector('.wifi-network-item')?.textContent).toBe(`${ssid}<b>WPA</b>`);
    await pickFirstNetwork();
    expect(find('wifi-selected-ssid').textContent).toBe(ssid);

    shell.on('setup_wifi', () => null).on('get_status', () => statusOf({ wifi_ssid: ssid }));
    find('btn-wifi-submit').click();
    await step(1000);
    expect(shell.callsOf('setup_wifi')[0]?.args).toEqual({ ssid, password: '' });
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });

  it('Back in step 1 brings the last results back without a scan', async () => {
    await enterStepOne([{ ssid: 'Maison', signal: 90, security: 'WPA2' }]);
    await pickFirstNetwork();
    expect(find('wifi-form').style.display).toBe('block');
    expect(find('wifi-networks').style.display).toBe('none');
    find('btn-wifi-back').click();
    await step();
    expect(find('wifi-form').style.display).toBe('none');
    expect(find('wifi-networks').style.display).toBe('block');
    expect(content().querySelectorAll('.wifi-network-item')).toHaveLength(1);
    expect(shell.callsOf('scan_wifi')).toHaveLength(1);
  });

  it('keeps the form and the password after a failed connection and offers Retry', async () => {
    await enterStepOne([{ ssid: 'Maison', signal: 90, security: 'WPA2' }]);
    await pickFirstNetwork();
    find<HTMLInputElement>('password').value = ' pass word ';
    shell.on('setup_wifi', () => null).on('get_status', () => statusOf({ wifi_ssid: 'Autre' }));
    find('btn-wifi-submit').click();
    await settle();
    expect(find('btn-wifi-submit').textContent).toBe('Connexion en cours…');
    await step(15000);
    expect(find('wifi-error').textContent).toBe(
      'Impossible de se connecter au réseau. Vérifiez le mot de passe.Réessayer',
    );
    expect(find('btn-wifi-submit').textContent).toBe('Continuer →');
    expect(find<HTMLInputElement>('password').value).toBe(' pass word ');
    expect(shell.callsOf('setup_wifi')[0]?.args).toEqual({ ssid: 'Maison', password: ' pass word ' });

    // Retry is a second Continue.
    shell.on('get_status', () => statusOf({ wifi_ssid: 'Maison' }));
    (find('wifi-error').querySelector('[data-action="retry"]') as HTMLElement).click();
    await step(1000);
    expect(shell.callsOf('setup_wifi')).toHaveLength(2);
    await step();
    expect(setup.getCurrentStep()).toBe(2);
    expect(content().querySelector('#bridges')).not.toBeNull();
  });

  it('shows the generic message for a back-end rejection of the network', async () => {
    await enterStepOne([{ ssid: 'Maison', signal: 90, security: 'WPA2' }]);
    await pickFirstNetwork();
    shell.on('setup_wifi', () => {
      throw 'POST /api/wifi failed (HTTP status 500): {"error":"x"}';
    });
    find('btn-wifi-submit').click();
    await settle();
    expect(content().querySelector('.error-message')?.textContent).toBe('Une erreur est survenue. Réessayez.');
  });

  describe('step 2', () => {
    const GOOD = 'obfs4 192.0.2.10:443 AAAA cert=x iat-mode=0';

    async function enterStepTwo(): Promise<void> {
      shell.on('setup_bridges', () => ({ ok: true })).on('setup_tier', () => ({ ok: true }));
      setup.goToStep(2);
      await step();
    }

    function typeBridges(text: string): void {
      find<HTMLTextAreaElement>('bridges').value = text;
      find('btn-bridges-submit').click();
    }

    it('opens the bridges page in the browser, never following the link', async () => {
      await enterStepTwo();
      shell.on('opener:open_url', () => null);
      const click = new MouseEvent('click', { bubbles: true, cancelable: true });
      find('bridges-link').dispatchEvent(click);
      expect(click.defaultPrevented).toBe(true);
      expect(shell.callsOf('opener:open_url')[0]?.args).toEqual({
        url: 'https://bridges.torproject.org/bridges/en?transport=obfs4',
      });
    });

    it('does nothing for blank text but clear an earlier banner', async () => {
      await enterStepTwo();
      typeBridges('not a bridge');
      expect(find('bridges-error').textContent).toBe('Format de bridges invalide. Consultez bridges.torproject.org.');
      typeBridges(' \n\t ');
      expect(find('bridges-error').textContent).toBe('');
      expect(shell.callsOf('setup_bridges')).toHaveLength(0);
    });

    it('refuses the whole text for one bad line, sending nothing and keeping the text', async () => {
      await enterStepTwo();
      typeBridges(`${GOOD}\nBridge ${GOOD}`);
      await settle();
      expect(content().querySelector('.error-actions')?.childElementCount).toBe(0);
      expect(shell.callsOf('setup_bridges')).toHaveLength(0);
      expect(find<HTMLTextAreaElement>('bridges').value).toBe(`${GOOD}\nBridge ${GOOD}`);
    });

    it('sends the trimmed text as typed, sets tier 1, shows success and hands over 3 s later', async () => {
      const completion = vi.fn();
      setup.setSetupCompletion(completion);
      await enterStepTwo();
      // A text area hands its lines over ended by LF alone.
      typeBridges(`\n  ${GOOD}\n\n  ${GOOD}  \n`);
      await settle();
      expect(shell.callsOf('setup_bridges')[0]?.args).toEqual({ bridges: `${GOOD}\n\n  ${GOOD}`, skip: false });
      expect(shell.callsOf('setup_tier')[0]?.args).toEqual({ tier: 1, account: null });
      expect(document.getElementById('setup-steps')?.style.display).toBe('none');
      await step();
      expect(content().textContent).toContain('Votre boîtier est configuré !');
      await step(3000 - 150 - 1);
      expect(completion).not.toHaveBeenCalled();
      await step(1);
      expect(completion).toHaveBeenCalledOnce();
    });

    it('Skip sends an empty text with skip set, whatever the text area holds', async () => {
      await enterStepTwo();
      find<HTMLTextAreaElement>('bridges').value = GOOD;
      find('btn-bridges-skip').click();
      await settle();
      expect(shell.callsOf('setup_bridges')[0]?.args).toEqual({ bridges: '', skip: true });
    });

    it('reaches the success view and the hand-over when setting the tier fails', async () => {
      const completion = vi.fn();
      setup.setSetupCompletion(completion);
      await enterStepTwo();
      shell.on('setup_tier', () => {
        throw 'POST /api/setup failed';
      });
      find('btn-bridges-skip').click();
      await step(3000);
      expect(content().textContent).toContain('Votre dashboard est en cours de chargement…');
      expect(completion).toHaveBeenCalledOnce();
    });

    it('restores the buttons after a refused send: Continue offers Retry and Back, Skip only Back', async () => {
      await enterStepTwo();
      shell.on('setup_bridges', () => {
        throw '{"error":"bridges_invalid"}';
      });
      typeBridges(GOOD);
      await settle();
      const actions = (): Array<string | undefined> =>
        Array.from(content().querySelectorAll<HTMLElement>('.error-actions button')).map((b) => b.dataset.action);
      expect(actions()).toEqual(['retry', 'back']);
      expect(find<HTMLButtonElement>('btn-bridges-submit').disabled).toBe(false);
      expect(find('btn-bridges-submit').textContent).toBe('Continuer →');

      find('btn-bridges-skip').click();
      await settle();
      expect(actions()).toEqual(['back']);
      expect(find('btn-bridges-skip').textContent).toBe('Passer');
      expect(shell.callsOf('setup_tier')).toHaveLength(0);
    });

    it('does not hand over when the box went away during the success view', async () => {
      const completion = vi.fn();
      setup.setSetupCompletion(completion);
      await enterStepTwo();
      find('btn-bridges-skip').click();
      await settle();
      (await import('./state')).page.currentScreen = 'waiting';
      await step(3000);
      expect(completion).not.toHaveBeenCalled();
    });

    it('Back from step 2 scans again', async () => {
      shell.on('scan_wifi', () => []);
      await enterStepTwo();
      find('btn-bridges-back').click();
      await step();
      await settle();
      expect(shell.callsOf('scan_wifi')).toHaveLength(1);
      expect(setup.getCurrentStep()).toBe(1);
    });
  });

  it('a language change rebuilds the current step in the new language, dropping what was typed', async () => {
    await enterStepOne([{ ssid: 'Maison', signal: 90, security: 'WPA2' }]);
    await pickFirstNetwork();
    find<HTMLInputElement>('password').value = 'typed';
    (await import('./i18n')).setLocale('en');
    setup.rebuildCurrentStep();
    await step();
    await settle();
    expect(content().querySelector('h2')?.textContent).toBe('WiFi Connection');
    expect(find<HTMLInputElement>('password').value).toBe('');
    expect(shell.callsOf('scan_wifi')).toHaveLength(2);
  });
});
