// Polls GET "/api/status" (anchors' and tags' states, the server's figures) every two seconds
// while it answers; a server without it (404) is asked again only now and then, and the views fall
// back to what the position stream tells. Event "status" (detail: the answer, or null when none).

import { getStatus } from './api.js';

const POLL_MS = 2000;
const ABSENT_RETRY_MS = 30000;

export class StatusPoller extends EventTarget {
  constructor() {
    super();
    this.latest = null;
    this.available = null; // unknown until the first answer
    this.timer = null;
  }

  start() {
    if (this.timer === null) this.poll();
  }

  async poll() {
    let delay = POLL_MS;
    try {
      const answer = await getStatus();
      this.available = true;
      this.latest = answer && typeof answer === 'object' ? answer : null;
    } catch (error) {
      if (error?.status === 404) {
        this.available = false;
        delay = ABSENT_RETRY_MS;
      }
      this.latest = null;
    }
    this.dispatchEvent(new CustomEvent('status', { detail: this.latest }));
    this.timer = setTimeout(() => this.poll(), delay);
  }

  anchor(mac) {
    const list = Array.isArray(this.latest?.anchors) ? this.latest.anchors : [];
    return list.find((a) => a?.mac === mac) ?? null;
  }
}
