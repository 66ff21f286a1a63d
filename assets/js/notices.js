// Transient notices at the top right. Each is appended to the body and removed after
// five seconds, or at once by its close button.
import { el, icon } from './dom.js';

const NOTICE_MS = 5000;
const ICONS = { success: 'check', error: 'exclamation-triangle' };

// Notices stack downwards from under the top bar, in order of creation.
function restack() {
  let top = 86;
  document.querySelectorAll('body > .notification').forEach((notice) => {
    notice.style.top = `${top}px`;
    top += notice.offsetHeight + 12;
  });
}

export const noticeMethods = {
  showNotification(message, type = 'info') {
    const notice = el('div', { class: `notification notification-${type}`, role: 'status' },
      el('div', { class: 'notification-content' },
        icon(ICONS[type] || 'info-circle'),
        el('span', { class: 'notification-message' }, message)),
      el('button', {
        type: 'button',
        class: 'notification-close',
        'aria-label': 'Close',
        onClick: () => { notice.remove(); restack(); },
      }, icon('times')));
    document.body.append(notice);
    restack();
    setTimeout(() => {
      if (notice.isConnected) {
        notice.remove();
        restack();
      }
    }, NOTICE_MS);
    return notice;
  },
};
