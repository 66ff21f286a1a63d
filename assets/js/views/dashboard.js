// The Overview: figure cards from the system statistics and the call-history totals,
// the Asterisk card from the link's state, the uptime counter and an activity stream
// fed by live call events. Figures refresh on entry, on every visit, on each
// `system_stats` event and every 30 seconds as the fall-back when the stream is down.
import { el, icon } from '../dom.js';
import { formatDuration } from './common.js';

export const key = 'dashboard';
export const title = 'System Overview';

const REFRESH_MS = 30000;
const ACTIVITY_MAX = 12;

export async function load(app) {
  await app.loadInitialData();
}

const STATUS_ICONS = {
  online: ['circle-check', '#16a34a', '#86efac', 'success'],
  offline: ['circle-exclamation', '#dc2626', '#fca5a5', 'danger'],
};

function setStatus(kind, text) {
  const [name, primary, secondary, variant] = STATUS_ICONS[kind];
  const indicator = document.getElementById('system-status');
  indicator.className = `status-indicator ${kind}`;
  indicator.querySelector('.icon-liquid-glass').className = `icon-liquid-glass small ${variant}`;
  indicator.querySelector('img').src = `/fap/duotone/${name}?${new URLSearchParams({ primary, secondary })}`;
  setText('system-status-text', text);
}

function setText(id, value) {
  const node = document.getElementById(id);
  if (node && value !== undefined && value !== null) node.textContent = String(value);
}

// "3d 4h 5m", "4h 5m", "5m 6s": the uptime counter's form.
export function formatUptime(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d) return `${d}d ${h}h ${m}m`;
  if (h) return `${h}h ${m}m`;
  return `${m}m ${s % 60}s`;
}

function callText(data) {
  const who = data.caller_id_num || data.channel || 'unknown';
  if (data.event === 'started') return `Call started: ${who}${data.exten && data.exten !== 's' ? ` → ${data.exten}` : ''}`;
  if (data.event === 'ended') return `Call ended: ${who}${data.cause ? ` (${data.cause})` : ''}`;
  return `Call ${who}: ${data.state || 'state changed'}`;
}

export const methods = {
  // Never fails: the shell is shown whether or not the figures could be read.
  async loadInitialData() {
    const [stats, calls] = await Promise.allSettled([
      this.apiCall('/api/system/stats'),
      this.apiCall('/api/call-logs/stats'),
    ]);
    if (stats.status === 'fulfilled') {
      this.updateSystemStats(stats.value);
      this.showOnline();
    } else {
      console.error('Failed to load initial data:', stats.reason);
      this.showOfflineMode(stats.reason);
    }
    if (calls.status === 'fulfilled') this.updateCallStats(calls.value);
  },

  // The server did not answer: the figures on screen are the last ones it gave, and
  // the hero says since when. The next answer (poll, visit) puts it right again.
  showOfflineMode(reason) {
    console.log('Running in offline mode');
    if (!this.isAuthenticated) return; // a 401 has already shown the login screen
    const since = this.lastStatsAt ? ` since ${new Date(this.lastStatsAt).toLocaleTimeString()}` : '';
    setStatus('offline', `Server unreachable${since}: ${reason?.message || 'no answer'}`);
  },

  showOnline() {
    this.lastStatsAt = Date.now();
    setStatus('online', 'System Online');
  },

  updateSystemStats(stats) {
    this.systemStats = stats || {};
    const s = this.systemStats;
    setText('active-calls', s.active_calls);
    setText('extensions-count', s.extensions);
    setText('trunks-count', s.trunks);
    setText('calls-today', s.calls_today);
    if (s.uptime !== undefined) {
      // The counter advances between answers from the moment this one arrived.
      this.uptimeBase = { seconds: Number(s.uptime), at: Date.now() };
      this.tickUptime();
    }
    if (s.asterisk_connected !== undefined) {
      const status = document.getElementById('asterisk-status');
      if (status) {
        status.textContent = s.asterisk_connected ? 'Connected' : 'Not connected';
        status.className = `status-badge ${s.asterisk_connected ? 'online' : 'offline'}`;
      }
      setText('asterisk-details', s.asterisk_connected
        ? 'The manager link is up: live calls and device states are current.'
        : 'Asterisk is not connected: live calls and device states are unavailable.');
    }
  },

  updateCallStats(stats) {
    if (!stats) return;
    setText('calls-total', stats.calls_total);
    if (stats.avg_duration !== undefined) setText('avg-duration', formatDuration(stats.avg_duration));
  },

  tickUptime() {
    if (!this.uptimeBase) return;
    const elapsed = (Date.now() - this.uptimeBase.at) / 1000;
    setText('uptime', formatUptime(this.uptimeBase.seconds + elapsed));
  },

  addActivity(text, kind) {
    const stream = document.getElementById('activity-stream');
    if (!stream) return;
    stream.querySelector('.activity-empty')?.remove();
    stream.prepend(el('div', { class: 'activity-item' },
      el('div', { class: `activity-item-icon ${kind}` }, icon(kind === 'success' ? 'phone-check' : 'phone-slash')),
      el('div', {},
        el('div', { class: 'activity-item-text' }, text),
        el('div', { class: 'activity-item-time' }, new Date().toLocaleTimeString()))));
    while (stream.children.length > ACTIVITY_MAX) stream.lastElementChild.remove();
  },

  startRealTimeUpdates() {
    setInterval(async () => {
      if (!this.isAuthenticated || this.isConnected) return;
      await this.loadInitialData();
    }, REFRESH_MS);
    setInterval(() => this.tickUptime(), 1000);
    this.onLive((type, data) => {
      if (type === 'system_stats') this.updateSystemStats(data);
      else if (type === 'call_event' && data && data.event !== 'state') {
        this.addActivity(callText(data), data.event === 'started' ? 'success' : 'info');
        if (data.event === 'ended') {
          this.apiCall('/api/call-logs/stats').then((s) => this.updateCallStats(s)).catch(() => {});
        }
      }
    });
  },
};
