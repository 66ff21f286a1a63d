// Live calls: the channels Asterisk has now, refreshed by live call events while the
// view is open, each with a Hangup button posting the channel's uniqueid. With the
// manager link down the view says so instead of waiting.
import { rowButton } from '../dom.js';
import {
  actions, button, canChange, confirmDialog, emptyState, failure, formatDuration, send, show, table,
} from './common.js';

export const key = 'live-calls';
export const title = 'Live Calls';

let listening = false;
let pending = null;

export async function load(app, container) {
  if (!listening) {
    listening = true;
    // Follows call events only while this view is the one shown; a burst of events
    // becomes one reload.
    app.onLive((type) => {
      if (type !== 'call_event' || app.currentPage !== key || pending) return;
      pending = setTimeout(() => { pending = null; load(app, container); }, 300);
    });
  }
  actions(container, button('Refresh', 'refresh', () => load(app, container), 'btn btn-secondary'));
  let calls;
  try {
    calls = (await app.apiCall('/api/calls/active')).calls || [];
  } catch (error) {
    show(container, failure(error));
    return;
  }
  if (!calls.length) {
    show(container, emptyState('phone', 'No active calls'));
    return;
  }
  const editable = canChange(app);
  show(container, table([
    { label: 'Channel', cell: (c) => c.channel },
    { label: 'Caller', cell: (c) => c.caller_id || c.src || '' },
    { label: 'Destination', cell: (c) => c.destination || '' },
    { label: 'State', cell: (c) => c.state || '' },
    { label: 'Application', cell: (c) => c.application || '' },
    { label: 'Duration', cell: (c) => formatDuration(c.duration) },
    {
      label: 'Actions',
      cell: (c) => (editable ? rowButton('Hangup', 'phone-hangup', c, (x) => hangup(app, container, x), 'btn btn-sm btn-danger') : ''),
    },
  ], calls, (c) => c.uniqueid));
}

function hangup(app, container, call) {
  confirmDialog(app, 'Hang Up Call', `Hang up ${call.channel}?`, 'Hangup', async () => {
    await send(app, `/api/calls/${encodeURIComponent(call.uniqueid)}/hangup`, 'POST');
    app.showNotification(`Call on ${call.channel} hung up`, 'success');
    await load(app, container);
  });
}
