// Starts WebKitGTK's X server, driver and browser once for the whole WebKit run, and ends them after it.
import type { TestProject } from 'vitest/node';
import { startWebKit } from './webkit-engine';

declare module 'vitest' {
  export interface ProvidedContext {
    webkit: { driverUrl: string; sessionId: string };
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const webkit = await startWebKit();
  project.provide('webkit', { driverUrl: webkit.driverUrl, sessionId: webkit.sessionId });
  return () => webkit.stop();
}
