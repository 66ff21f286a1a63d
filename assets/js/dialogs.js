// Dialogs in the page's dialog container. Content is a node built by the console
// (see dom.js); a string is shown as text, never parsed as markup.
import { append, el, icon } from './dom.js';

export const dialogMethods = {
  createModal(title, content) {
    const overlay = el('div', { class: 'modal-overlay' },
      el('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true' },
        el('div', { class: 'modal-header' },
          el('h3', {}, title),
          el('button', {
            type: 'button', class: 'modal-close', 'aria-label': 'Close',
            onClick: () => this.closeModal(),
          }, icon('times'))),
        append(el('div', { class: 'modal-body' }), content)));
    this.dialogContainer().append(overlay);
    return overlay;
  },

  showModal(content) {
    const overlay = el('div', { class: 'modal-overlay' },
      el('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true' },
        append(el('div', { class: 'modal-content' }), content)));
    this.dialogContainer().append(overlay);
    return overlay;
  },

  closeModal() {
    this.dialogContainer().querySelectorAll('.modal-overlay').forEach((o) => o.remove());
  },

  dialogContainer() {
    if (!this.modalContainer) this.modalContainer = document.getElementById('modal-container');
    return this.modalContainer;
  },
};
