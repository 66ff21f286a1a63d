// Backups (administrators only): create one (optionally with recordings and logs), the
// list newest first, download through fetch with the token in the header, delete, and
// restore after typing the backup's name. The server takes a safety backup of the
// current state before it restores and names it in its answer.
import { el, rowButton } from '../dom.js';
import {
  actions, button, confirmDialog, emptyState, failure, formatTime, problem, send, show, table,
} from './common.js';
import { saveDownload } from './download.js';

export const key = 'backup';
export const title = 'Backup & Restore';
export const adminOnly = true;

const UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB'];

// 1536 -> "1.5 KB", 1048576 -> "1 MB": two decimals at most, trailing zeros dropped.
export function formatFileSize(bytes) {
  const n = Number(bytes) || 0;
  if (n <= 0) return '0 Bytes';
  const i = Math.min(UNITS.length - 1, Math.floor(Math.log(n) / Math.log(1024)));
  return `${Number((n / 1024 ** i).toFixed(2))} ${UNITS[i]}`;
}

async function create(app, container, panel) {
  const includeRecordings = panel.querySelector('#include-recordings').checked;
  const includeLogs = panel.querySelector('#include-logs').checked;
  const start = panel.querySelector('button');
  start.disabled = true;
  app.showNotification('Creating backup...', 'info');
  try {
    const answer = await send(app, '/api/system/backup', 'POST', { include_recordings: includeRecordings, include_logs: includeLogs });
    app.showNotification(`Backup ${answer.backup?.filename || ''} created`, 'success');
    await load(app, container);
  } catch (error) {
    app.showNotification(`Failed to create backup: ${problem(error)}`, 'error');
  } finally {
    start.disabled = false;
  }
}

async function download(app, name) {
  try {
    await saveDownload(app, `/api/system/backups/${encodeURIComponent(name)}/download`, name);
  } catch (error) {
    app.showNotification(`Download failed: ${problem(error)}`, 'error');
  }
}

// Restoring replaces every record, so the name must be typed before the button works.
function restoreDialog(app, container, backup) {
  const input = el('input', { class: 'form-control', id: 'restore-confirm', autocomplete: 'off', 'aria-label': 'Backup name' });
  const go = el('button', { type: 'button', class: 'btn btn-danger confirm-yes', disabled: true }, 'Restore');
  input.addEventListener('input', () => { go.disabled = input.value.trim() !== backup.filename; });
  go.addEventListener('click', async () => {
    go.disabled = true;
    app.closeModal();
    app.showNotification(`Restoring ${backup.filename}...`, 'info');
    try {
      const answer = await send(app, `/api/system/backups/${encodeURIComponent(backup.filename)}/restore`, 'POST');
      app.showNotification(`Backup restored. The data as it was before is kept as ${answer.safety_backup}.`, 'success');
    } catch (error) {
      app.showNotification(`Restore failed: ${problem(error)}`, 'error');
    }
    await load(app, container);
  });
  app.closeModal();
  app.createModal('Restore Backup', el('div', { class: 'restore-dialog' },
    el('p', {}, `Every extension, trunk, user, setting and call record is replaced by those of ${backup.filename} (${formatTime(backup.created)}). The current data is first saved as a new backup.`),
    el('label', { for: 'restore-confirm' }, 'Type the backup\'s name to confirm:'),
    el('code', { class: 'restore-name' }, backup.filename),
    input,
    el('div', { class: 'form-actions' },
      el('button', { type: 'button', class: 'btn btn-secondary', onClick: () => app.closeModal() }, 'Cancel'),
      go)));
  input.focus();
}

export async function load(app, container) {
  actions(container, button('Refresh', 'refresh', () => load(app, container), 'btn btn-secondary'));
  let backups;
  try {
    backups = (await app.apiCall('/api/system/backups')).backups || [];
  } catch (error) {
    show(container, failure(error));
    return;
  }
  const panel = el('div', { class: 'backup-panel liquid-glass' },
    el('h2', {}, 'Create New Backup'),
    el('p', {}, 'A consistent copy of the database, taken while the exchange keeps working, with a manifest of checksums; optionally with the call recordings and the server\'s logs.'),
    el('div', { class: 'backup-options' },
      el('label', { class: 'checkbox-container' }, el('input', { type: 'checkbox', id: 'include-recordings' }), el('span', { class: 'checkmark' }), 'Include call recordings'),
      el('label', { class: 'checkbox-container' }, el('input', { type: 'checkbox', id: 'include-logs' }), el('span', { class: 'checkmark' }), 'Include system logs')));
  panel.append(button('Create Backup', 'download', () => create(app, container, panel)));
  show(container, el('div', { class: 'backup-container' }, panel,
    el('div', { class: 'backup-list' },
      el('h3', {}, 'Available Backups'),
      backups.length ? table([
        { label: 'Backup Name', cell: (b) => b.filename },
        { label: 'Size', cell: (b) => formatFileSize(b.size) },
        { label: 'Created', cell: (b) => formatTime(b.created) },
        {
          label: 'Actions',
          cell: (b) => el('div', { class: 'row-actions' },
            rowButton('Download', 'download', b.filename, (name) => download(app, name)),
            rowButton('Restore', 'refresh', b, (x) => restoreDialog(app, container, x)),
            rowButton('Delete', 'trash', b, (x) => confirmDialog(app, 'Delete Backup', `Delete ${x.filename}?`, 'Delete', async () => {
              await send(app, `/api/system/backups/${encodeURIComponent(x.filename)}`, 'DELETE');
              app.showNotification(`Backup ${x.filename} deleted`, 'success');
              await load(app, container);
            }), 'btn btn-sm btn-danger')),
        },
      ], backups, (b) => b.filename) : emptyState('box-archive', 'No backups available'))));
}
