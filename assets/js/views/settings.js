// Settings: the form is generated from the server's answer (key -> type, value,
// description, read_only), one side entry per group of keys (the part before the first
// dot). "Save" sends only the values that changed; the server checks each by its type
// and range and refuses the whole change with its reason. Administrators change, other
// accounts read; values set in the environment are always read-only.
import { el, icon } from '../dom.js';
import { actions, canChange, failure, problem, send, show } from './common.js';

export const key = 'settings';
export const title = 'System Settings';

const GROUPS = {
  provisioning: ['Provisioning', 'phone'],
  call_records: ['Call Records', 'clock-rotate-left'],
  backup: ['Backups', 'box-archive'],
  asterisk: ['Asterisk', 'server'],
  environment: ['Environment', 'shield'],
};

export function groupOf(settingKey) {
  return settingKey.split('.')[0];
}

function groupLabel(group) {
  return (GROUPS[group] || [group.replace(/_/g, ' ').replace(/^./, (c) => c.toUpperCase())])[0];
}

// The input for one setting, by its type; `value` is what the form reads back.
export function renderSettingInput(settingKey, setting, locked) {
  const id = `setting-${settingKey}`;
  const disabled = locked || setting.read_only;
  if (setting.type === 'boolean') {
    const box = el('input', { type: 'checkbox', id, name: settingKey, checked: setting.value === true, disabled });
    return { node: el('label', { class: 'switch' }, box, el('span', { class: 'slider' })), value: () => box.checked };
  }
  if (setting.type === 'json') {
    const area = el('textarea', { id, name: settingKey, class: 'form-control', rows: 4, disabled });
    area.value = JSON.stringify(setting.value, null, 2);
    return { node: area, value: () => JSON.parse(area.value) };
  }
  const input = el('input', {
    id, name: settingKey, class: 'form-control', disabled, type: setting.type === 'number' ? 'number' : 'text',
  });
  input.value = setting.value === null || setting.value === undefined ? '' : String(setting.value);
  // An empty or unreadable number goes as text, so the server refuses it with its range
  // rather than taking it as 0.
  const number = () => (input.value !== '' && Number.isFinite(Number(input.value)) ? Number(input.value) : input.value);
  return { node: input, value: setting.type === 'number' ? number : () => input.value };
}

function sameValue(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Each load draws the page only if no later load started while it waited, so a slow
// answer never replaces a newer form (and what has been typed into it).
let latest = 0;

export async function load(app, container, group = null) {
  const mine = ++latest;
  actions(container);
  let all;
  try {
    all = await app.apiCall('/api/system/settings');
  } catch (error) {
    if (mine === latest) show(container, failure(error));
    return;
  }
  if (mine !== latest) return;
  const groups = [...new Set(Object.keys(all).map(groupOf))];
  const current = groups.includes(group) ? group : groups[0];
  const locked = !canChange(app);
  const fields = {};
  const error = el('div', { class: 'login-error hidden', role: 'alert' });
  const form = el('form', { id: 'settings-form' });
  for (const [settingKey, setting] of Object.entries(all)) {
    if (groupOf(settingKey) !== current) continue;
    const input = renderSettingInput(settingKey, setting, locked);
    fields[settingKey] = { setting, input };
    form.append(el('div', { class: 'form-group setting', dataset: { key: settingKey } },
      el('label', { for: `setting-${settingKey}` }, setting.description || settingKey),
      input.node,
      el('div', { class: 'form-help' }, el('code', {}, settingKey), setting.read_only ? ' · read-only' : '')));
  }
  const editable = !locked && Object.values(fields).some((f) => !f.setting.read_only);
  if (editable) {
    form.append(error, el('div', { class: 'form-actions' },
      el('button', { type: 'submit', class: 'btn btn-primary' }, icon('save'), 'Save Settings')));
  }
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    error.classList.add('hidden');
    const changed = {};
    try {
      for (const [settingKey, { setting, input }] of Object.entries(fields)) {
        if (setting.read_only) continue;
        const value = input.value();
        if (!sameValue(value, setting.value)) changed[settingKey] = value;
      }
    } catch (e) {
      error.textContent = `Not valid JSON: ${e.message}`;
      error.classList.remove('hidden');
      return;
    }
    if (!Object.keys(changed).length) {
      app.showNotification('Nothing changed', 'info');
      return;
    }
    try {
      await send(app, '/api/system/settings', 'PUT', changed);
      app.showNotification('Settings saved', 'success');
      await load(app, container, current);
    } catch (e) {
      error.textContent = problem(e);
      error.classList.remove('hidden');
    }
  });
  const nav = el('nav', { class: 'settings-nav liquid-glass' }, groups.map((g) => el('div', {
    class: `settings-nav-item${g === current ? ' active' : ''}`, dataset: { group: g }, role: 'button', tabindex: '0',
    // The group on show is not drawn again: that would throw away unsaved edits.
    onClick: () => (g === current ? undefined : load(app, container, g)),
  }, icon((GROUPS[g] || [null, 'gear'])[1]), el('span', {}, groupLabel(g)))));
  show(container, el('div', { class: 'settings-layout' }, nav,
    el('div', { class: 'settings-content liquid-glass' },
      el('h2', {}, `${groupLabel(current)} Settings`),
      locked ? el('p', { class: 'form-help' }, 'Only administrators change settings.') : null,
      form)));
}
