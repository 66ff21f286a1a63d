// The console's entry point: the Tellovarix class, its start-up and its entry into
// the shell. Operations live in small modules by subject and are mixed into the
// class here, so a view adds its own module (js/views/) without touching this file
// beyond one import line in views/index.js.
import { accountMethods } from './account.js';
import { apiMethods } from './api.js';
import { authMethods } from './auth.js';
import { navigationMethods } from './navigation.js';
import { noticeMethods } from './notices.js';
import { searchMethods } from './search.js';
import { dialogMethods } from './dialogs.js';
import { liveMethods } from './live.js';
import { viewMethods } from './views/index.js';

export class Tellovarix {
  constructor() {
    // Live-event stream (live.js): its listeners, and whether it is connected.
    this.liveListeners = new Set();
    this.currentPage = 'dashboard';
    this.isConnected = false;
    this.systemStats = {};
    this.authToken = null;
    this.currentUser = null;
    this.isAuthenticated = false;
    this.iconThemes = {
      online: 'icon-theme-success',
      offline: 'icon-theme-danger',
      warning: 'icon-theme-warning',
      info: 'icon-theme-info',
      primary: 'icon-theme-primary',
    };
    this.modalContainer = null;

    // Set-up that must happen once per page load, however often the user signs in.
    this.shellReady = false;
    this.updatesStarted = false;
    this.searchTimer = null;
  }

  // Start-up, once the page's content is parsed.
  async init() {
    document.getElementById('login-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.handleLogin(event.currentTarget);
    });
    if (await this.checkAuthentication()) {
      await this.enterApp();
    } else {
      this.showLoginScreen();
    }
  }

  // Entry sequence after a successful token check or login. It does not wait for a
  // live-event channel: the shell is shown as soon as the Overview has its figures.
  async enterApp() {
    if (!this.shellReady) {
      this.shellReady = true;
      this.setupNavigation();
      this.setupSearch();
      this.setupHistory();
      this.modalContainer = document.getElementById('modal-container');
      document.getElementById('user-menu').addEventListener('click', (event) => {
        event.preventDefault();
        this.toggleUserMenu();
      });
      document.getElementById('logout-btn').addEventListener('click', (event) => {
        event.preventDefault();
        this.logout();
      });
      document.getElementById('change-password').addEventListener('click', (event) => {
        event.preventDefault();
        this.showChangePasswordDialog();
      });
    }
    await this.loadInitialData();
    this.showMainApp();
    if (!this.updatesStarted) {
      this.updatesStarted = true;
      this.startRealTimeUpdates();
    }
    this.startEventStream();
  }

  showMainApp() {
    document.getElementById('loading-screen').style.display = 'none';
    document.getElementById('login-screen').classList.add('hidden');
    document.getElementById('main-app').classList.remove('hidden');
  }

  showLoginScreen() {
    document.getElementById('loading-screen').style.display = 'none';
    document.getElementById('main-app').classList.add('hidden');
    document.getElementById('login-screen').classList.remove('hidden');
  }

  updateUserDisplay() {
    if (!this.currentUser) return;
    const name = this.currentUser.full_name || this.currentUser.username || '';
    document.getElementById('user-name').textContent = name;
    this.applyRole();
  }

  toggleUserMenu() {
    document.getElementById('user-dropdown').classList.toggle('hidden');
  }
}

Object.assign(
  Tellovarix.prototype,
  accountMethods,
  apiMethods,
  authMethods,
  navigationMethods,
  noticeMethods,
  searchMethods,
  dialogMethods,
  liveMethods,
  viewMethods,
);

function start() {
  const app = new Tellovarix();
  window.tellova = app;
  console.log('Initializing Tellovarix...');
  app.init().catch((error) => console.error('Start-up failed:', error));
}

// A module script runs after parsing; the check keeps it right if it is ever loaded
// differently.
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
