// The one outside address the page knows. It is only ever handed to the shell's link opener,
// which opens it in the user's default browser; the page never fetches it.

export const BRIDGES_HOST = 'bridges.torproject.org';
export const BRIDGES_URL = `https://${BRIDGES_HOST}/bridges/en?transport=obfs4`;
