// Mailboxes as Asterisk reports them: one card each with its message counts.
import { el, icon } from '../dom.js';
import { actions, badge, button, emptyState, failure, show } from './common.js';

export const key = 'voicemail';
export const title = 'Voicemail';

export async function load(app, container) {
  actions(container, button('Refresh', 'refresh', () => load(app, container), 'btn btn-secondary'));
  let boxes;
  try {
    boxes = (await app.apiCall('/api/voicemail')).mailboxes || [];
  } catch (error) {
    show(container, failure(error));
    return;
  }
  if (!boxes.length) {
    show(container, emptyState('voicemail', 'No mailboxes', 'Asterisk reports no voicemail boxes.'));
    return;
  }
  show(container, el('div', { class: 'voicemail-grid' }, boxes.map((b) => el('div', { class: 'voicemail-card liquid-glass' },
    el('div', { class: 'stat-header' }, icon('voicemail'), el('h3', {}, `${b.mailbox}@${b.context}`)),
    el('p', {}, b.fullname || ''),
    el('div', { class: 'voicemail-figures' },
      el('div', {}, el('div', { class: 'stat-value' }, String(b.new_messages ?? 0)), el('div', { class: 'stat-label' }, 'New')),
      el('div', {}, el('div', { class: 'stat-value' }, String(b.old_messages ?? 0)), el('div', { class: 'stat-label' }, 'Old')),
      b.urgent_messages !== null && b.urgent_messages !== undefined
        ? el('div', {}, el('div', { class: 'stat-value' }, String(b.urgent_messages)), el('div', { class: 'stat-label' }, 'Urgent'))
        : null),
    b.new_messages ? badge('New messages', 'warning') : badge('No new messages', 'success')))));
}
