// The server's clock as the page sees it. Report times in the streams are the server's epoch
// milliseconds, so a tag's age is measured against the server clock, not the browser's, which
// may be set differently.

let offsetMs = 0;

// Server time minus browser time, from a GET "/time" answer and the moments around the request.
export function syncServerClock(serverSeconds, sentAtMs, receivedAtMs) {
  if (!Number.isFinite(serverSeconds)) return;
  offsetMs = serverSeconds * 1000 - (sentAtMs + receivedAtMs) / 2;
}

export function serverNow() {
  return Date.now() + offsetMs;
}
