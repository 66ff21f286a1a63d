// Call history: the records newest first, a page at a time, each deletable.
import { el, rowButton } from '../dom.js';
import {
  actions, badge, button, canChange, confirmDialog, emptyState, failure, formatDuration, formatTime,
  send, show, table,
} from './common.js';

export const key = 'call-logs';
export const title = 'Call Logs';

const PAGE = 50;

function dispositionBadge(d) {
  const text = d || 'UNKNOWN';
  const kind = { ANSWERED: 'answered', 'NO ANSWER': 'no-answer', BUSY: 'busy', FAILED: 'failed' }[text.toUpperCase()] || 'unknown';
  return badge(text, kind);
}

export async function load(app, container, offset = 0) {
  actions(container, button('Refresh', 'refresh', () => load(app, container, offset), 'btn btn-secondary'));
  let logs;
  try {
    logs = (await app.apiCall(`/api/call-logs/?limit=${PAGE + 1}&offset=${offset}`)).logs || [];
  } catch (error) {
    show(container, failure(error));
    return;
  }
  if (!logs.length && offset === 0) {
    show(container, emptyState('clock-rotate-left', 'No calls recorded yet'));
    return;
  }
  const more = logs.length > PAGE;
  const rows = logs.slice(0, PAGE);
  const editable = canChange(app);
  show(container,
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
            await load(app, container, offset);
          }), 'btn btn-sm btn-danger') : ''),
      },
    ], rows, (l) => l.id),
    el('div', { class: 'form-actions pager' },
      offset > 0 ? button('Newer', null, () => load(app, container, Math.max(0, offset - PAGE)), 'btn btn-secondary') : null,
      el('span', { class: 'form-help' }, `Records ${offset + 1}–${offset + rows.length}`),
      more ? button('Older', null, () => load(app, container, offset + PAGE), 'btn btn-secondary') : null));
}
