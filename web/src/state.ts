// What the page holds in memory for its life; nothing of it is stored.

import type { BoxStatus } from './types';

export type ScreenName = 'waiting' | 'setup' | 'dashboard' | 'settings';

export const page: { currentScreen: ScreenName; lastStatus: BoxStatus | null } = {
  currentScreen: 'waiting',
  lastStatus: null,
};
