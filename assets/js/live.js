// The live-event stream: GET /api/events read through fetch (so the token travels in
// the header, never in the address), parsed as Server-Sent Events and handed to
// onLiveEvent. A dropped stream reconnects after 1, 2, 4 ... 30 s; while it is down
// the 30 s poll of the Overview keeps the figures current. The top bar's indicator
// shows which of the two is in charge.

const BACKOFF_MIN_MS = 1000;
const BACKOFF_MAX_MS = 30000;

// Splits a chunk of the stream into complete events; returns the unfinished rest.
export function parseEvents(buffer, emit) {
  const blocks = buffer.split(/\r?\n\r?\n/);
  const rest = blocks.pop();
  for (const block of blocks) {
    let type = 'message';
    const data = [];
    for (const line of block.split(/\r?\n/)) {
      if (!line || line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') type = value;
      else if (field === 'data') data.push(value);
    }
    if (data.length) emit(type, data.join('\n'));
  }
  return rest;
}

export function nextDelay(previous) {
  return previous ? Math.min(previous * 2, BACKOFF_MAX_MS) : BACKOFF_MIN_MS;
}

export const liveMethods = {
  startEventStream() {
    if (this.liveStarted) return;
    this.liveStarted = true;
    this.liveListeners = this.liveListeners || new Set();
    this.liveDelay = 0;
    this.connectEvents();
  },

  // fn(type, data) for every event; returns the function that removes it.
  onLive(fn) {
    this.liveListeners = this.liveListeners || new Set();
    this.liveListeners.add(fn);
    return () => this.liveListeners.delete(fn);
  },

  setLiveState(connected) {
    this.isConnected = connected;
    const indicator = document.getElementById('live-indicator');
    if (!indicator) return;
    indicator.classList.toggle('offline', !connected);
    indicator.querySelector('span').textContent = connected ? 'Live' : 'Polling';
    indicator.title = connected
      ? 'Live events connected'
      : 'Live events disconnected: figures refresh every 30 seconds';
  },

  async connectEvents() {
    if (!this.isAuthenticated || !this.authToken) {
      this.liveStarted = false;
      this.setLiveState(false);
      return;
    }
    this.liveAbort = new AbortController();
    try {
      const response = await fetch('/api/events', {
        headers: { Authorization: `Bearer ${this.authToken}`, Accept: 'text/event-stream' },
        signal: this.liveAbort.signal,
        cache: 'no-store',
      });
      if (response.status === 401) {
        this.liveStarted = false;
        this.handleAuthenticationError();
        return;
      }
      if (!response.ok || !response.body) throw new Error(`event stream answered ${response.status}`);
      this.setLiveState(true);
      this.liveDelay = 0;
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer = parseEvents(buffer + decoder.decode(value, { stream: true }), (type, data) => {
          let parsed = data;
          try { parsed = JSON.parse(data); } catch { parsed = data; }
          for (const fn of this.liveListeners) {
            try { fn(type, parsed); } catch (e) { console.error('Live event handler failed:', e); }
          }
        });
      }
    } catch (error) {
      if (error.name !== 'AbortError') console.error('Event stream error:', error);
    }
    this.setLiveState(false);
    if (!this.isAuthenticated) {
      this.liveStarted = false;
      return;
    }
    this.liveDelay = nextDelay(this.liveDelay);
    this.liveTimer = setTimeout(() => this.connectEvents(), this.liveDelay);
  },

  stopEventStream() {
    clearTimeout(this.liveTimer);
    this.liveAbort?.abort();
    this.liveStarted = false;
    this.setLiveState(false);
  },
};
