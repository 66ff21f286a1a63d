// The audit trail (administrators only): who changed what, newest first, filtered by
// user name, action and table, a page at a time by the server's `next_before` key, so
// a deep page costs what the first one does.
import { el, rowButton } from '../dom.js';
import { actions, button, emptyState, failure, formatTime, show, table } from './common.js';

export const key = 'audit';
export const title = 'Audit Log';
export const adminOnly = true;

const PAGE = 50;
// Suggestions only: the server filters by any text, so actions added later still work.
const ACTIONS = ['login', 'login_failed', 'logout', 'create', 'update', 'delete', 'password_change', 'originate', 'hangup'];
const TABLES = ['users', 'extensions', 'trunks', 'call_logs'];

// The filter form keeps its values across pages and reloads of the view.
function filterForm(app, container, filters) {
  const field = (name, label, suggestions) => [
    el('input', {
      name, class: 'form-control', placeholder: label, 'aria-label': label, value: filters[name] || '',
      list: suggestions ? `audit-${name}-list` : undefined,
    }),
    suggestions ? el('datalist', { id: `audit-${name}-list` }, suggestions.map((v) => el('option', { value: v }))) : null,
  ];
  const form = el('form', { class: 'filter-bar liquid-glass' },
    field('username', 'User name'),
    field('action', 'Action', ACTIONS),
    field('table', 'Table', TABLES),
    el('button', { type: 'submit', class: 'btn btn-primary' }, 'Apply'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const next = {};
    for (const name of ['username', 'action', 'table']) {
      const value = form.elements[name].value.trim();
      if (value) next[name] = value;
    }
    load(app, container, next);
  });
  return form;
}

function details(app, row) {
  const block = (label, value) => (value === null || value === undefined ? null : el('div', {},
    el('h4', {}, label),
    el('pre', { class: 'code-block json' }, el('code', {}, JSON.stringify(value, null, 2)))));
  app.closeModal();
  app.createModal(`Audit entry ${row.id}`, el('div', { class: 'audit-details' },
    el('p', {}, `${row.action} on ${row.table_name || '–'} ${row.record_id ?? ''} by ${row.username || 'a deleted user'}`
      + ` from ${row.ip_address || 'unknown address'}, ${formatTime(row.created_at)}`),
    block('Before', row.old_values),
    block('After', row.new_values),
    row.old_values === null && row.new_values === null ? el('p', { class: 'form-help' }, 'No values recorded.') : null));
}

// `pages` holds the `before` key of every page shown so far, so "Newer" steps back.
export async function load(app, container, filters = {}, pages = [null]) {
  actions(container, button('Refresh', 'refresh', () => load(app, container, filters, pages), 'btn btn-secondary'));
  const before = pages[pages.length - 1];
  const query = new URLSearchParams({ limit: String(PAGE), ...filters });
  if (before !== null) query.set('before', String(before));
  let answer;
  try {
    answer = await app.apiCall(`/api/audit/?${query}`);
  } catch (error) {
    show(container, filterForm(app, container, filters), failure(error));
    return;
  }
  const rows = answer.logs || [];
  const filtered = Object.keys(filters).length > 0;
  show(container,
    filterForm(app, container, filters),
    rows.length ? table([
      { label: 'Time', cell: (r) => formatTime(r.created_at) },
      { label: 'User', cell: (r) => r.username || '–' },
      { label: 'Action', cell: (r) => r.action },
      { label: 'Table', cell: (r) => r.table_name || '–' },
      { label: 'Record', cell: (r) => (r.record_id === null ? '–' : String(r.record_id)) },
      { label: 'Address', cell: (r) => r.ip_address || '–' },
      { label: '', cell: (r) => rowButton('Details', 'info-circle', r, (x) => details(app, x)) },
    ], rows, (r) => r.id) : emptyState('shield', filtered ? 'No entries match these filters' : 'No audit entries yet'),
    el('div', { class: 'form-actions pager' },
      pages.length > 1 ? button('Newer', null, () => load(app, container, filters, pages.slice(0, -1)), 'btn btn-secondary') : null,
      el('span', { class: 'form-help' }, `Page ${pages.length}`),
      answer.next_before !== null && answer.next_before !== undefined
        ? button('Older', null, () => load(app, container, filters, [...pages, answer.next_before]), 'btn btn-secondary')
        : null));
}
