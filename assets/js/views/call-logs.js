// Call history: the records newest first, filtered by dates, number and disposition, a
// page at a time by keyset (each page starts below the last id shown, so a deep page
// costs what the first one does), each deletable; "Export" saves the filtered records
// as CSV through the server's export route.
import { el, rowButton } from '../dom.js';
import {
  actions, badge, button, canChange, confirmDialog, emptyState, failure, formatDuration, formatTime,
  send, show, table,
} from './common.js';
import { saveDownload } from './download.js';

export const key = 'call-logs';
export const title = 'Call Logs';

const PAGE = 50;
const DISPOSITIONS = ['ANSWERED', 'NO ANSWER', 'BUSY', 'FAILED', 'CONGESTION'];
const FILTERS = ['from', 'to', 'q', 'disposition'];

function dispositionBadge(d) {
  const text = d || 'UNKNOWN';
  const kind = { ANSWERED: 'answered', 'NO ANSWER': 'no-answer', BUSY: 'busy', FAILED: 'failed' }[text.toUpperCase()] || 'unknown';
  return badge(text, kind);
}

function query(filters, extra = {}) {
  const q = new URLSearchParams();
  for (const name of FILTERS) if (filters[name]) q.set(name, filters[name]);
  for (const [name, value] of Object.entries(extra)) q.set(name, String(value));
  return q.toString();
}

function filterForm(app, container, filters) {
  const input = (name, label, type) => el('label', { class: 'filter-field' }, el('span', {}, label),
    el('input', { name, type, class: 'form-control', value: filters[name] || '', placeholder: type === 'text' ? 'Caller or destination starts with' : undefined }));
  const form = el('form', { class: 'filter-bar liquid-glass' },
    input('from', 'From', 'date'),
    input('to', 'To', 'date'),
    input('q', 'Number', 'text'),
    el('label', { class: 'filter-field' }, el('span', {}, 'Disposition'),
      el('select', { name: 'disposition', class: 'form-control' },
        el('option', { value: '' }, 'Any'),
        DISPOSITIONS.map((d) => el('option', { value: d, selected: filters.disposition === d }, d)))),
    el('button', { type: 'submit', class: 'btn btn-primary' }, 'Apply'),
    el('button', {
      type: 'button', class: 'btn btn-secondary',
      onClick: () => load(app, container, {}),
    }, 'Clear'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const next = {};
    for (const name of FILTERS) {
      const value = form.elements[name].value.trim();
      if (value) next[name] = value;
    }
    load(app, container, next);
  });
  return form;
}

async function exportCSV(app, filters) {
  try {
    await saveDownload(app, `/api/call-logs/export.csv?${query(filters)}`, 'call-logs.csv');
  } catch (error) {
    app.showNotification(`Export failed: ${error.message}`, 'error');
  }
}

// `cursors` holds where each page shown so far starts (null: the newest), so "Newer"
// steps back without asking the server for a count.
export async function load(app, container, filters = takePendingFilter(app), cursors = [null]) {
  actions(container,
    button('Export', 'download', () => exportCSV(app, filters), 'btn btn-secondary'),
    button('Refresh', 'refresh', () => load(app, container, filters, cursors), 'btn btn-secondary'));
  const cursor = cursors[cursors.length - 1];
  let logs;
  try {
    const extra = { limit: PAGE + 1 };
    if (cursor !== null) extra.before_id = cursor;
    logs = (await app.apiCall(`/api/call-logs/?${query(filters, extra)}`)).logs || [];
  } catch (error) {
    show(container, filterForm(app, container, filters), failure(error),
      cursors.length > 1 ? el('div', { class: 'form-actions pager' },
        button('Newest', null, () => load(app, container, filters), 'btn btn-secondary')) : null);
    return;
  }
  const filtered = Object.keys(filters).length > 0;
  if (!logs.length && cursors.length === 1) {
    show(container, filterForm(app, container, filters),
      emptyState('clock-rotate-left', filtered ? 'No calls match these filters' : 'No calls recorded yet'));
    return;
  }
  const rows = logs.slice(0, PAGE);
  const more = logs.length > PAGE;
  const editable = canChange(app);
  const first = (cursors.length - 1) * PAGE + 1;
  show(container,
    filterForm(app, container, filters),
    table([
      { label: 'Start', cell: (l) => formatTime(l.start_time) },
      { label: 'Caller', cell: (l) => l.caller_id },
      { label: 'Destination', cell: (l) => l.destination },
      { label: 'Duration', cell: (l) => formatDuration(l.duration) },
      { label: 'Disposition', cell: (l) => dispositionBadge(l.disposition) },
      {
        label: 'Actions',
        cell: (l) => (editable ? rowButton('Delete', 'trash', l, (x) => confirmDialog(app, 'Delete Call Record',
          `Delete the record of the call from ${x.caller_id} to ${x.destination}?`, 'Delete', async () => {
            await send(app, `/api/call-logs/${x.id}`, 'DELETE');
            app.showNotification('Call record deleted', 'success');
            await load(app, container, filters, cursors);
          }), 'btn btn-sm btn-danger') : ''),
      },
    ], rows, (l) => l.id),
    el('div', { class: 'form-actions pager' },
      cursors.length > 1 ? button('Newer', null, () => load(app, container, filters, cursors.slice(0, -1)), 'btn btn-secondary') : null,
      el('span', { class: 'form-help' }, `Records ${first}–${first + rows.length - 1}`),
      more ? button('Older', null, () => load(app, container, filters, [...cursors, rows[rows.length - 1].id]), 'btn btn-secondary') : null));
}

// A filter handed over by another part of the console, for the view's next load.
function takePendingFilter(app) {
  const filters = app.pendingCallFilter || {};
  app.pendingCallFilter = null;
  return filters;
}

export const methods = {
  // Opens the history filtered by the start of a number (from the search box).
  showCallsMatching(number) {
    this.pendingCallFilter = { q: number };
    this.navigateToPage(key);
  },
};
