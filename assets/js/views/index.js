// The table of views: key (the side bar's data-page and the address), title, and the
// loader that fills the view's container. A view lives in its own module in this
// folder, exporting { key, title, load(app, container) }, `adminOnly` when only
// administrators may use it, and, if its markup calls operations by name, an object of
// methods to mix into the console; list it below.
import * as apiDocs from './api-docs.js';
import * as audit from './audit.js';
import * as backup from './backup.js';
import * as callLogs from './call-logs.js';
import * as cliDocs from './cli-docs.js';
import * as dashboard from './dashboard.js';
import * as dialplan from './dialplan.js';
import * as extensions from './extensions.js';
import * as liveCalls from './live-calls.js';
import * as logs from './logs.js';
import * as settings from './settings.js';
import * as statistics from './statistics.js';
import * as trunks from './trunks.js';
import * as updates from './updates.js';
import * as users from './users.js';
import * as voicemail from './voicemail.js';

const MODULES = [dashboard, extensions, trunks, callLogs, liveCalls, dialplan, voicemail, statistics, users,
  audit, settings, updates, backup, logs, apiDocs, cliDocs];

const TITLES = {};

export function adminOnlyViews() {
  return new Set(MODULES.filter((view) => view.adminOnly).map((view) => view.key));
}

export function viewTitles() {
  return { ...TITLES };
}

const LOADERS = {};
for (const view of MODULES) {
  TITLES[view.key] = view.title;
  if (view.load) LOADERS[view.key] = view.load;
}

export const viewMethods = {
  getPageTitle(page) {
    return TITLES[page] || page.charAt(0).toUpperCase() + page.slice(1);
  },

  // Starts the view's loader without waiting for it; the loader replaces the
  // loading message when it has something to show.
  loadPageData(page) {
    if (!(page in TITLES)) {
      console.log(`Unknown page: ${page}`);
      return;
    }
    const load = LOADERS[page];
    if (!load) return;
    const container = document.getElementById(`${page}-page`);
    Promise.resolve(load(this, container)).catch((error) => {
      console.error(`Failed to load ${page}:`, error);
    });
  },
};

for (const view of MODULES) Object.assign(viewMethods, view.methods || {});
