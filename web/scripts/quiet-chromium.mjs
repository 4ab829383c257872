// Headless Chromium as the page tests start it: the system's own browser
// in a profile folder of the caller's, with everything that would reach out on its own turned off.
import { chromium } from 'playwright-core';

const quietFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchQuietChromium(profile, viewport) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport,
    args: quietFlags,
  });
}
