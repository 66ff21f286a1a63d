// User accounts (administrators only): the list, add, edit, activate/deactivate,
// password reset and delete. The server refuses to remove, deactivate or demote the
// last active administrator; its reason is shown as it gives it.
import { el, rowButton } from '../dom.js';
import {
  actions, badge, button, confirmDialog, emptyState, failure, formatTime, formDialog, send, show, table,
} from './common.js';

export const key = 'users';
export const title = 'Users';
export const adminOnly = true;

const ROLES = [['user', 'User (reads, places and ends calls)'], ['admin', 'Administrator']];
const PASSWORD_HELP = '10 to 72 characters, not the user name.';

export async function load(app, container) {
  actions(container,
    button('Add User', 'user-plus', () => addDialog(app, container)),
    button('Refresh', 'refresh', () => load(app, container), 'btn btn-secondary'));
  let users;
  try {
    users = (await app.apiCall('/api/users/')).users || [];
  } catch (error) {
    show(container, failure(error));
    return;
  }
  if (!users.length) {
    show(container, emptyState('users', 'No user accounts'));
    return;
  }
  const self = app.currentUser?.id;
  show(container, table([
    { label: 'User name', cell: (u) => (u.id === self ? el('span', {}, u.username, el('span', { class: 'form-help' }, ' (you)')) : u.username) },
    { label: 'Name and e-mail', cell: (u) => el('div', {}, u.full_name, el('div', { class: 'form-help' }, u.email)) },
    { label: 'Role', cell: (u) => badge(u.role === 'admin' ? 'Administrator' : 'User', u.role === 'admin' ? 'info' : 'unknown') },
    { label: 'Status', cell: (u) => badge(u.is_active ? 'Active' : 'Deactivated', u.is_active ? 'active' : 'offline') },
    { label: 'Last sign-in', cell: (u) => (u.last_login ? formatTime(u.last_login) : 'Never') },
    {
      label: 'Actions',
      cell: (u) => el('div', { class: 'row-actions' },
        rowButton('Edit', 'edit', u, (x) => editDialog(app, container, x)),
        rowButton('Password', 'lock', u, (x) => resetDialog(app, x)),
        rowButton(u.is_active ? 'Deactivate' : 'Activate', u.is_active ? 'ban' : 'check', u,
          (x) => setActive(app, container, x, !x.is_active)),
        u.id === self ? null
          : rowButton('Delete', 'trash', u, (x) => deleteDialog(app, container, x), 'btn btn-sm btn-danger')),
    },
  ], users, (u) => u.username));
}

function addDialog(app, container) {
  formDialog(app, 'Add User', [
    { name: 'username', label: 'User name', required: true, placeholder: 'operator' },
    { name: 'full_name', label: 'Full name' },
    { name: 'email', label: 'E-mail', type: 'email' },
    { name: 'role', label: 'Role', type: 'select', options: ROLES },
    { name: 'password', label: 'Password', type: 'password', required: true, minlength: 10, help: PASSWORD_HELP },
  ], 'Add User', async (v) => {
    await send(app, '/api/users/', 'POST', v);
    app.showNotification(`User ${v.username} created`, 'success');
    await load(app, container);
  });
}

function editDialog(app, container, user) {
  const form = formDialog(app, `Edit User ${user.username}`, [
    { name: 'username', label: 'User name', required: true, value: user.username },
    { name: 'full_name', label: 'Full name', value: user.full_name },
    { name: 'email', label: 'E-mail', type: 'email', value: user.email },
    { name: 'role', label: 'Role', type: 'select', options: ROLES },
  ], 'Save', async (v) => {
    await send(app, `/api/users/${user.id}`, 'PUT', v);
    app.showNotification(`User ${v.username} saved`, 'success');
    await load(app, container);
  });
  form.elements.role.value = user.role;
}

function resetDialog(app, user) {
  formDialog(app, `Reset Password of ${user.username}`, [
    { name: 'password', label: 'New password', type: 'password', required: true, minlength: 10, help: `${PASSWORD_HELP} The user's sessions end.` },
  ], 'Set Password', async (v) => {
    await send(app, `/api/users/${user.id}`, 'PUT', { password: v.password });
    app.showNotification(`Password of ${user.username} set`, 'success');
  });
}

async function setActive(app, container, user, active) {
  try {
    await send(app, `/api/users/${user.id}`, 'PUT', { is_active: active });
    app.showNotification(`User ${user.username} ${active ? 'activated' : 'deactivated'}`, 'success');
  } catch (error) {
    app.showNotification(error.message, 'error');
  }
  await load(app, container);
}

function deleteDialog(app, container, user) {
  confirmDialog(app, 'Delete User', `Delete the account ${user.username}? Its audit entries stay.`, 'Delete', async () => {
    await send(app, `/api/users/${user.id}`, 'DELETE');
    app.showNotification(`User ${user.username} deleted`, 'success');
    await load(app, container);
  });
}
