// View switching with browser history.
import { el, icon } from './dom.js';

export const navigationMethods = {
  setupNavigation() {
    document.querySelectorAll('.menu-item, .dropdown-item[data-page]').forEach((item) => {
      item.addEventListener('click', (event) => {
        event.preventDefault();
        if (item.dataset.page) this.navigateToPage(item.dataset.page);
      });
    });
  },

  setupHistory() {
    // The entry the page was loaded with has no state: it is the Overview.
    window.addEventListener('popstate', (event) => {
      const page = (event.state && event.state.page) || 'dashboard';
      this.navigateToPage(page, false);
    });
  },

  navigateToPage(page, pushState = true) {
    document.querySelector('.page.active')?.classList.remove('active');
    let container = document.getElementById(`${page}-page`);
    if (!container) {
      container = this.createPageContainer(page);
      document.querySelector('.page-content').append(container);
    }
    container.classList.add('active');

    document.querySelectorAll('.menu-item').forEach((item) => {
      item.classList.toggle('active', item.dataset.page === page);
    });
    if (pushState) window.history.pushState({ page }, '', `/${page}`);
    this.currentPage = page;
    this.loadPageData(page);
  },

  // A view's container on its first visit: title, an empty actions area, and a
  // loading message that the view's loader replaces.
  createPageContainer(page) {
    return el('div', { id: `${page}-page`, class: 'page' },
      el('div', { class: 'page-header' },
        el('h1', {}, this.getPageTitle(page)),
        el('div', { class: 'page-actions' })),
      el('div', { class: 'page-body' },
        el('div', { class: 'loading-message' }, icon('spinner', 'fap-spin'), el('span', {}, 'Loading...'))));
  },
};
