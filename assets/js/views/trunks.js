// SIP trunks: the records with their registration state from Asterisk (matched by the
// trunk's id in the registration's name), add/edit/delete dialogs.
import { el, rowButton } from '../dom.js';
import {
  actions, badge, button, canChange, confirmDialog, emptyState, failure, formDialog, problem,
  send, show, table,
} from './common.js';

export const key = 'trunks';
export const title = 'SIP Trunks';

async function registrations(app) {
  try {
    const answer = await app.apiCall('/api/trunks/status');
    const byId = new Map();
    for (const r of answer.trunks || []) if (r.id !== null && r.id !== undefined) byId.set(Number(r.id), r);
    return byId;
  } catch (error) {
    return { error };
  }
}

function registrationCell(regs, trunk) {
  if (trunk.disabled) return badge('Disabled', 'offline');
  if (regs.error) return badge('Unknown', 'unknown');
  const reg = regs.get(Number(trunk.id));
  if (!reg) return badge('No registration', 'unknown');
  if (reg.registered) return badge('Registered', 'registered');
  const kind = /reject|fail/i.test(reg.status || '') ? 'failed' : 'unregistered';
  return badge(reg.status || 'Unregistered', kind);
}

export async function load(app, container) {
  const editable = canChange(app);
  actions(container,
    editable ? button('Add Trunk', 'plus', () => trunkDialog(app, container)) : null,
    button('Refresh', 'refresh', () => load(app, container), 'btn btn-secondary'));
  let list;
  try {
    list = (await app.apiCall('/api/trunks/')).trunks || [];
  } catch (error) {
    show(container, failure(error));
    return;
  }
  if (!list.length) {
    show(container, emptyState('network-wired', 'No SIP trunks yet',
      editable ? 'Add one with "Add Trunk".' : 'An administrator can add trunks.'));
    return;
  }
  const regs = await registrations(app);
  show(container,
    regs.error ? el('p', { class: 'form-help live-note' }, `Registration state unavailable: ${problem(regs.error)}`) : null,
    table([
      { label: 'Name', cell: (t) => t.name },
      { label: 'Host', cell: (t) => t.host },
      { label: 'User name', cell: (t) => t.username },
      { label: 'Context', cell: (t) => t.context },
      { label: 'Registration', cell: (t) => registrationCell(regs, t) },
      {
        label: 'Actions',
        cell: (t) => (editable ? el('div', { class: 'row-actions' },
          rowButton('Edit', 'edit', t, (x) => trunkDialog(app, container, x)),
          rowButton('Delete', 'trash', t, (x) => deleteDialog(app, container, x), 'btn btn-sm btn-danger')) : ''),
      },
    ], list, (t) => t.name));
}

function trunkDialog(app, container, trunk) {
  const editing = Boolean(trunk);
  const fields = [
    { name: 'name', label: 'Name', required: true, value: trunk?.name, placeholder: 'provider' },
    { name: 'host', label: 'Host', required: true, value: trunk?.host, placeholder: 'sip.example.net' },
    { name: 'username', label: 'User name', value: trunk?.username },
    {
      name: 'secret', label: 'Password', type: 'password',
      help: editing ? 'Leave blank to keep the current password.' : undefined,
    },
    { name: 'context', label: 'Context for incoming calls', required: true, value: trunk?.context ?? 'default' },
  ];
  if (editing) fields.push({ name: 'enabled', label: 'Enabled', type: 'checkbox', value: !trunk.disabled });
  formDialog(app, editing ? `Edit Trunk ${trunk.name}` : 'Add Trunk', fields, editing ? 'Save' : 'Add Trunk', async (v) => {
    const data = { name: v.name, host: v.host, username: v.username, context: v.context };
    if (v.secret || !editing) data.secret = v.secret;
    if (editing) {
      data.disabled = !v.enabled;
      await send(app, `/api/trunks/${trunk.id}`, 'PUT', data);
    } else {
      await send(app, '/api/trunks/', 'POST', data);
    }
    app.showNotification(`Trunk ${v.name} ${editing ? 'saved' : 'created'}`, 'success');
    await load(app, container);
  });
}

function deleteDialog(app, container, trunk) {
  confirmDialog(app, 'Delete Trunk', `Delete trunk ${trunk.name} (${trunk.host})?`, 'Delete', async () => {
    await send(app, `/api/trunks/${trunk.id}`, 'DELETE');
    app.showNotification(`Trunk ${trunk.name} deleted`, 'success');
    await load(app, container);
  });
}
