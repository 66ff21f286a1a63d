// The top bar's search box: finds views by title and extensions, trunks and (for
// administrators) user accounts by their names, from the lists the views themselves
// read, and jumps to the match: the view opens with the row marked. A number also
// offers the call history filtered by it.
import { el, icon } from './dom.js';
import { viewTitles } from './views/index.js';

const SEARCH_DELAY_MS = 300;
const MAX_RESULTS = 8;
const REVEAL_WAIT_MS = 5000;

// The items a query may find, from the answers of the list routes.
export function searchItems({ titles = {}, extensions = [], trunks = [], users = [] }) {
  return [
    ...Object.entries(titles).map(([page, title]) => ({ page, icon: 'chart-line', label: title, detail: 'View', words: [title] })),
    ...extensions.map((e) => ({
      page: 'extensions', key: e.extension, icon: 'users', label: `Extension ${e.extension}`, detail: e.name, words: [e.extension, e.name],
    })),
    ...trunks.map((t) => ({
      page: 'trunks', key: t.name, icon: 'network-wired', label: `Trunk ${t.name}`, detail: t.host, words: [t.name, t.host, t.username],
    })),
    ...users.map((u) => ({
      page: 'users', key: u.username, icon: 'user', label: `User ${u.username}`, detail: u.full_name, words: [u.username, u.full_name, u.email],
    })),
  ];
}

// Items whose words contain the query, ignoring case; those starting with it first.
export function matchItems(items, query) {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const scored = [];
  for (const item of items) {
    const words = item.words.filter(Boolean).map((w) => String(w).toLowerCase());
    if (words.some((w) => w.startsWith(q))) scored.push([0, item]);
    else if (words.some((w) => w.includes(q))) scored.push([1, item]);
  }
  return scored.sort((a, b) => a[0] - b[0]).map(([, item]) => item);
}

// Marks the row once the view's loader has drawn it.
function revealRow(page, key) {
  const find = () => document.querySelector(`#${page}-page tr[data-key="${CSS.escape(key)}"]`);
  const mark = (row) => {
    row.classList.add('highlight');
    row.scrollIntoView({ block: 'center' });
    setTimeout(() => row.classList.remove('highlight'), 3000);
  };
  const container = document.getElementById(`${page}-page`);
  const observer = new MutationObserver(() => {
    const row = find();
    if (row) {
      observer.disconnect();
      mark(row);
    }
  });
  observer.observe(container, { childList: true, subtree: true });
  setTimeout(() => observer.disconnect(), REVEAL_WAIT_MS);
}

export const searchMethods = {
  setupSearch() {
    const input = document.getElementById('global-search');
    this.searchPanel = el('div', { id: 'search-results', class: 'search-results liquid-glass hidden', role: 'listbox' });
    input.parentElement.append(this.searchPanel);
    input.addEventListener('input', () => {
      clearTimeout(this.searchTimer);
      this.searchTimer = null;
      const query = input.value.trim();
      if (query.length > 2) {
        this.searchTimer = setTimeout(() => this.performSearch(query), SEARCH_DELAY_MS);
      } else {
        this.closeSearch();
      }
    });
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') this.closeSearch();
      if (event.key === 'Enter') this.searchPanel.querySelector('.search-result')?.click();
    });
    document.addEventListener('click', (event) => {
      if (!input.parentElement.contains(event.target)) this.closeSearch();
    });
  },

  async performSearch(query) {
    const admin = this.currentUser?.role === 'admin';
    const list = (path, field) => this.apiCall(path).then((answer) => answer[field] || []);
    try {
      const [extensions, trunks, users] = await Promise.all([
        list('/api/extensions/', 'extensions'),
        list('/api/trunks/', 'trunks'),
        admin ? list('/api/users/', 'users') : [],
      ]);
      // The views this account has in its side bar.
      const all = viewTitles();
      const titles = {};
      for (const item of document.querySelectorAll('.menu-item[data-page]:not(.hidden)')) {
        titles[item.dataset.page] = all[item.dataset.page];
      }
      const found = matchItems(searchItems({ titles, extensions, trunks, users }), query);
      // A number may also be looked for in the call history, which the server filters.
      if (/^[0-9+*#]+$/.test(query)) {
        found.push({ icon: 'clock-rotate-left', label: `Calls with ${query}`, detail: 'caller or destination starts with it', calls: query });
      }
      this.showSearchResults(query, found);
    } catch (error) {
      console.error('Search error:', error);
      this.showSearchResults(query, [], error);
    }
  },

  showSearchResults(query, results, error) {
    const panel = this.searchPanel;
    if (document.getElementById('global-search').value.trim() !== query) return; // typed on since
    const shown = results.slice(0, MAX_RESULTS).map((item) => el('button', {
      type: 'button', class: 'search-result', role: 'option',
      onClick: () => {
        this.closeSearch();
        if (item.calls) {
          this.showCallsMatching(item.calls);
          return;
        }
        this.navigateToPage(item.page);
        if (item.key !== undefined) revealRow(item.page, String(item.key));
      },
    }, icon(item.icon), el('span', { class: 'search-result-label' }, item.label),
    item.detail ? el('span', { class: 'search-result-detail' }, item.detail) : null));
    let note = null;
    if (error) note = `Search failed: ${error.message}`;
    else if (!shown.length) note = `Nothing matches "${query}"`;
    panel.replaceChildren(...shown);
    if (note) panel.append(el('div', { class: 'search-note' }, note));
    panel.classList.remove('hidden');
  },

  closeSearch() {
    this.searchPanel?.classList.add('hidden');
  },
};
