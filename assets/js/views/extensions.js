// Extensions: the records with their live state from Asterisk (registered contact,
// round trip, user agent, device state), add/edit/delete dialogs, and a phone set-up
// panel with what a phone needs to register, each value with a copy button.
import { el, icon, rowButton } from '../dom.js';
import {
  actions, badge, button, canChange, confirmDialog, emptyState, failure, formDialog, problem,
  send, show, table,
} from './common.js';

export const key = 'extensions';
export const title = 'Extensions';

// Endpoint name -> its status entry; null when Asterisk could not be asked.
async function liveStates(app) {
  try {
    const answer = await app.apiCall('/api/extensions/status');
    return new Map((answer.endpoints || []).map((e) => [e.name, e]));
  } catch (error) {
    return { error };
  }
}

function stateCell(states, ext) {
  if (states.error) return badge('Unknown', 'unknown');
  const endpoint = states.get(ext.extension);
  if (!endpoint) return badge('Not in Asterisk', 'warning');
  const contact = (endpoint.contacts || [])[0];
  if (!contact) return badge('Not registered', 'offline');
  const rtt = contact.roundtrip_ms === null || contact.roundtrip_ms === undefined
    ? '' : ` · ${Number(contact.roundtrip_ms).toFixed(1)} ms`;
  return el('div', { class: 'ext-state' },
    badge(endpoint.device_state || 'Registered', 'online'),
    el('div', { class: 'form-help' }, `${contact.user_agent || 'unknown agent'}${rtt}`));
}

export async function load(app, container) {
  const editable = canChange(app);
  actions(container,
    editable ? button('Add Extension', 'plus', () => addDialog(app, container)) : null,
    button('Refresh', 'refresh', () => load(app, container), 'btn btn-secondary'));
  let list;
  try {
    list = (await app.apiCall('/api/extensions/')).extensions || [];
  } catch (error) {
    show(container, failure(error));
    return;
  }
  const states = await liveStates(app);
  if (!list.length) {
    show(container, emptyState('users', 'No extensions yet',
      editable ? 'Add one with "Add Extension".' : 'An administrator can add extensions.'));
    return;
  }
  const columns = [
    { label: 'Extension', cell: (e) => e.extension },
    { label: 'Name', cell: (e) => e.name },
    { label: 'Context', cell: (e) => e.context },
    { label: 'Enabled', cell: (e) => badge(e.is_active ? 'Enabled' : 'Disabled', e.is_active ? 'active' : 'offline') },
    { label: 'State', cell: (e) => stateCell(states, e) },
    {
      label: 'Actions',
      cell: (e) => el('div', { class: 'row-actions' },
        rowButton('Set-up', 'phone', e, (x) => setupPanel(app, x)),
        editable ? rowButton('Edit', 'edit', e, (x) => editDialog(app, container, x)) : null,
        editable ? rowButton('Delete', 'trash', e, (x) => deleteDialog(app, container, x), 'btn btn-sm btn-danger') : null),
    },
  ];
  show(container,
    states.error ? el('p', { class: 'form-help live-note' }, `Live state unavailable: ${problem(states.error)}`) : null,
    table(columns, list, (e) => e.extension));
}

function addDialog(app, container) {
  formDialog(app, 'Add Extension', [
    { name: 'extension', label: 'Extension number', required: true, placeholder: '101' },
    { name: 'name', label: 'Name', required: true, placeholder: 'Front desk' },
    { name: 'secret', label: 'Secret', type: 'password', help: 'Leave blank to have a 16-character secret generated.' },
    { name: 'context', label: 'Context', value: 'default' },
  ], 'Add Extension', async (v) => {
    const data = { extension: v.extension, name: v.name };
    if (v.secret) data.secret = v.secret;
    if (v.context) data.context = v.context;
    const answer = await send(app, '/api/extensions/', 'POST', data);
    app.showNotification(`Extension ${v.extension} created`, 'success');
    await load(app, container);
    return answer.extension ? () => setupPanel(app, answer.extension) : undefined;
  });
}

function editDialog(app, container, ext) {
  formDialog(app, `Edit Extension ${ext.extension}`, [
    { name: 'name', label: 'Name', required: true, value: ext.name },
    { name: 'secret', label: 'New secret', type: 'password', help: 'Leave blank to keep the current secret.' },
    { name: 'context', label: 'Context', required: true, value: ext.context },
    { name: 'is_active', label: 'Enabled', type: 'checkbox', value: ext.is_active },
  ], 'Save', async (v) => {
    const data = { name: v.name, context: v.context, is_active: v.is_active };
    if (v.secret) data.secret = v.secret;
    await send(app, `/api/extensions/${ext.id}`, 'PUT', data);
    app.showNotification(`Extension ${ext.extension} saved`, 'success');
    await load(app, container);
  });
}

function deleteDialog(app, container, ext) {
  confirmDialog(app, 'Delete Extension', `Delete extension ${ext.extension} (${ext.name})? Phones using it stop working.`,
    'Delete', async () => {
      await send(app, `/api/extensions/${ext.id}`, 'DELETE');
      app.showNotification(`Extension ${ext.extension} deleted`, 'success');
      await load(app, container);
    });
}

function copyRow(app, label, value, secret) {
  const shown = el('code', { class: 'setup-value' }, secret ? '••••••••' : value);
  return el('div', { class: 'setup-row' },
    el('span', { class: 'setup-label' }, label),
    shown,
    secret ? el('button', {
      type: 'button', class: 'btn btn-sm btn-secondary',
      onClick: (event) => {
        const hidden = shown.textContent !== value;
        shown.textContent = hidden ? value : '••••••••';
        event.currentTarget.lastChild.textContent = hidden ? 'Hide' : 'Show';
      },
    }, 'Show') : null,
    el('button', {
      type: 'button', class: 'btn btn-sm btn-secondary copy-btn', dataset: { copy: label },
      onClick: async () => {
        try {
          await navigator.clipboard.writeText(value);
          app.showNotification(`${label} copied`, 'success');
        } catch {
          app.showNotification(`Could not copy: select the ${label.toLowerCase()} and copy it by hand`, 'error');
        }
      },
    }, icon('copy'), 'Copy'));
}

// What a SIP phone needs to register this extension with the exchange.
function setupPanel(app, ext) {
  const server = window.location.hostname;
  app.closeModal();
  app.createModal(`Phone set-up: ${ext.extension}`, el('div', { class: 'setup-panel' },
    el('p', {}, 'Enter these in the phone\'s SIP account settings. The port is that of Asterisk\'s PJSIP transport (5060 unless it is set otherwise).'),
    copyRow(app, 'Server', server),
    copyRow(app, 'User name', ext.extension),
    copyRow(app, 'Secret', ext.secret || '', true),
    el('div', { class: 'form-actions' },
      el('button', { type: 'button', class: 'btn btn-primary', onClick: () => app.closeModal() }, 'Done'))));
}
