import type { BrowserContext } from 'playwright-core';

export function launchQuietChromium(
  profile: string,
  viewport: { width: number; height: number },
): Promise<BrowserContext>;
