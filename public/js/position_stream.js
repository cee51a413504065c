// The "/ws/angles" websocket: opening it switches direction finding on at the server, closing it
// switches it off. Reconnects by itself with a growing pause after the connection drops (a server
// restart, a network hiccup). Events: "state" (detail: connecting | open | closed) and
// "positions" (detail: the array of position result records of one message).

const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 5000;

export class PositionStream extends EventTarget {
  constructor(path = '/ws/angles') {
    super();
    this.path = path;
    this.socket = null;
    this.state = 'closed';
    this.retryMs = FIRST_RETRY_MS;
    this.retryTimer = null;
    this.wanted = false;
  }

  url() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return `${scheme}//${location.host}${this.path}`;
  }

  setState(state) {
    if (this.state === state) return;
    this.state = state;
    this.dispatchEvent(new CustomEvent('state', { detail: state }));
  }

  start() {
    this.wanted = true;
    if (!this.socket) this.open();
  }

  // A fresh connection: the server starts its reading loop again on connect, which a link
  // switch or a scan may have stopped.
  restart() {
    this.wanted = true;
    this.dropSocket();
    this.retryMs = FIRST_RETRY_MS;
    this.open();
  }

  stop() {
    this.wanted = false;
    this.dropSocket();
    this.setState('closed');
  }

  dropSocket() {
    clearTimeout(this.retryTimer);
    this.retryTimer = null;
    if (this.socket) {
      const old = this.socket;
      this.socket = null;
      old.onopen = old.onclose = old.onerror = old.onmessage = null;
      try {
        old.close();
      } catch {
        // already closed
      }
    }
  }

  open() {
    clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.setState('connecting');
    let socket;
    try {
      socket = new WebSocket(this.url());
    } catch {
      this.scheduleRetry();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.retryMs = FIRST_RETRY_MS;
      this.setState('open');
    };
    socket.onmessage = (event) => {
      let records;
      try {
        records = JSON.parse(event.data);
      } catch {
        return;
      }
      if (Array.isArray(records)) this.dispatchEvent(new CustomEvent('positions', { detail: records }));
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.setState('closed');
      if (this.wanted) this.scheduleRetry();
    };
  }

  scheduleRetry() {
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      if (this.wanted && !this.socket) this.open();
    }, this.retryMs);
    this.retryMs = Math.min(LAST_RETRY_MS, this.retryMs * 2);
  }
}
