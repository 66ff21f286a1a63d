// System logs (administrators only): the last lines of the server's log, its warnings
// and errors, the request log or Asterisk's log file; "Refresh" reads them again and
// "Download" saves the same lines as a file.
import { el } from '../dom.js';
import { actions, button, problem, show } from './common.js';
import { saveDownload } from './download.js';

export const key = 'logs';
export const title = 'System Logs';
export const adminOnly = true;

const TYPES = [['application', 'Application Logs'], ['error', 'Error Logs'], ['asterisk', 'Asterisk Logs'], ['system', 'System Logs (requests)']];
const LINES = 100;

export async function refreshLogs(app, container) {
  const type = container.querySelector('#log-type').value;
  const content = container.querySelector('#log-content');
  const status = container.querySelector('.log-status');
  try {
    const answer = await app.apiCall(`/api/system/logs?type=${encodeURIComponent(type)}&lines=${LINES}`);
    const lines = answer.lines || [];
    content.textContent = lines.length ? lines.join('\n') : 'No lines yet.';
    status.textContent = `${lines.length} line${lines.length === 1 ? '' : 's'}, read ${new Date().toLocaleTimeString()}`;
  } catch (error) {
    // Lines read earlier stay on screen; the first read leaves nothing behind.
    if (!status.textContent) content.textContent = '';
    status.textContent = `Could not read the log: ${problem(error)}`;
  }
}

export async function load(app, container) {
  actions(container);
  const select = el('select', { id: 'log-type', class: 'form-control', 'aria-label': 'Log' },
    TYPES.map(([value, label]) => el('option', { value }, label)));
  const download = async () => {
    try {
      await saveDownload(app, `/api/system/logs/download?type=${encodeURIComponent(select.value)}&lines=1000`, `${select.value}.log`);
    } catch (error) {
      app.showNotification(`Download failed: ${problem(error)}`, 'error');
    }
  };
  show(container, el('div', { class: 'logs-container' },
    el('div', { class: 'log-controls liquid-glass' }, select,
      button('Refresh', 'refresh', () => refreshLogs(app, container)),
      button('Download', 'download', download, 'btn btn-secondary'),
      el('span', { class: 'log-status form-help' })),
    el('div', { class: 'log-viewer liquid-glass' }, el('pre', { id: 'log-content' }, 'Reading the log...'))));
  await refreshLogs(app, container);
}
