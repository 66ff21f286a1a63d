// Pieces the views share: the page's body and action area, tables, form dialogs,
// confirmations and the role check. Server values always go in as text (dom.js).
import { el, icon } from '../dom.js';

// The server takes changes from administrators only; a `user` account reads, and its
// views carry no button that would change something (Hangup included).
export function canChange(app) {
  return Boolean(app.currentUser) && app.currentUser.role === 'admin';
}

export function body(container) {
  return container.querySelector('.page-body');
}

export function show(container, ...nodes) {
  body(container).replaceChildren(...nodes.filter(Boolean));
}

export function actions(container, ...buttons) {
  container.querySelector('.page-actions').replaceChildren(...buttons.filter(Boolean));
}

export function emptyState(iconName, heading, text) {
  return el('div', { class: 'empty-state' }, icon(iconName), el('h3', {}, heading), text ? el('p', {}, text) : null);
}

// The answer's error text when the server gave one; the link-down answer reads as the
// console's own sentence.
export function problem(error) {
  const text = error && error.message ? error.message : String(error);
  return text === 'AMI not connected' ? 'Asterisk is not connected' : text;
}

export function failure(error) {
  return emptyState('exclamation-triangle', problem(error));
}

// columns: [{ label, cell(row) -> node|string }]
export function table(columns, rows, rowKey) {
  return el('table', { class: 'data-table' },
    el('thead', {}, el('tr', {}, columns.map((c) => el('th', {}, c.label)))),
    el('tbody', {}, rows.map((row) => el('tr', { dataset: rowKey ? { key: rowKey(row) } : undefined },
      columns.map((c) => el('td', {}, c.cell(row)))))));
}

export function badge(text, kind) {
  return el('span', { class: `status-badge ${kind}` }, text);
}

export function button(label, iconName, onClick, className = 'btn btn-primary') {
  return el('button', { type: 'button', class: className, onClick }, iconName ? icon(iconName) : null, label);
}

// A dialog with a form. fields: [{ name, label, type, value, required, help, placeholder,
// minlength, options }]; a `select` field takes options as [[value, label], ...].
// submit(values) may throw; its message is shown in the dialog and the form stays. It
// may return a function, run once the dialog has closed (to open the next one).
export function formDialog(app, title, fields, submitLabel, submit) {
  const error = el('div', { class: 'login-error hidden', role: 'alert' });
  const form = el('form', { class: 'dialog-form', novalidate: false });
  for (const f of fields) {
    const id = `field-${f.name}`;
    let input;
    if (f.type === 'checkbox') {
      input = el('input', { type: 'checkbox', id, name: f.name, checked: Boolean(f.value) });
      form.append(el('div', { class: 'form-group' },
        el('label', { class: 'checkbox-container', for: id }, input, el('span', { class: 'checkmark' }), f.label)));
      continue;
    }
    input = f.type === 'select'
      ? el('select', { id, name: f.name, class: 'form-control', required: f.required },
        f.options.map(([value, label]) => el('option', { value }, label)))
      : el('input', {
        type: f.type || 'text', id, name: f.name, class: 'form-control', required: f.required,
        autocomplete: f.type === 'password' ? 'new-password' : 'off', placeholder: f.placeholder,
        minlength: f.minlength,
      });
    if (f.value !== undefined && f.value !== null) input.value = String(f.value);
    form.append(el('div', { class: 'form-group' }, el('label', { for: id }, f.label), input,
      f.help ? el('div', { class: 'form-help' }, f.help) : null));
  }
  const submitButton = el('button', { type: 'submit', class: 'btn btn-primary' }, submitLabel);
  form.append(error, el('div', { class: 'form-actions' },
    el('button', { type: 'button', class: 'btn btn-secondary', onClick: () => app.closeModal() }, 'Cancel'),
    submitButton));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const values = {};
    for (const f of fields) {
      const input = form.elements[f.name];
      if (f.type === 'checkbox') values[f.name] = input.checked;
      else values[f.name] = f.type === 'password' ? input.value : input.value.trim();
    }
    submitButton.disabled = true;
    error.classList.add('hidden');
    try {
      const next = await submit(values);
      app.closeModal();
      if (typeof next === 'function') next();
    } catch (e) {
      error.textContent = problem(e);
      error.classList.remove('hidden');
    } finally {
      submitButton.disabled = false;
    }
  });
  app.closeModal();
  app.createModal(title, form);
  form.querySelector('input, select')?.focus();
  return form;
}

// A yes/no dialog; `action` runs on yes, and its failure is shown as a notice.
export function confirmDialog(app, title, question, yesLabel, action) {
  app.closeModal();
  app.createModal(title, el('div', {},
    el('p', {}, question),
    el('div', { class: 'form-actions' },
      el('button', { type: 'button', class: 'btn btn-secondary', onClick: () => app.closeModal() }, 'Cancel'),
      el('button', {
        type: 'button', class: 'btn btn-danger confirm-yes',
        onClick: async (event) => {
          event.currentTarget.disabled = true;
          app.closeModal();
          try {
            await action();
          } catch (e) {
            app.showNotification(problem(e), 'error');
          }
        },
      }, yesLabel))));
}

export function send(app, path, method, data) {
  return app.apiCall(path, { method, body: data === undefined ? undefined : JSON.stringify(data) });
}

export function formatDuration(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  if (h) return `${h}h ${m}m`;
  if (m) return `${m}m ${r}s`;
  return `${r}s`;
}

export function formatTime(iso) {
  if (!iso) return '';
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? String(iso) : d.toLocaleString();
}
