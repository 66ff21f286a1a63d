// Sign-in, sign-out and the bearer token's storage.
//
// The token lives under one key, in local storage when "Remember me" was ticked
// (kept across browser restarts) or in session storage (gone with the tab). Reading
// prefers local storage; clearing always empties both.
const TOKEN_KEY = 'tellova_token';

export function readStoredToken() {
  return localStorage.getItem(TOKEN_KEY) || sessionStorage.getItem(TOKEN_KEY);
}

export function storeToken(token, remember) {
  (remember ? localStorage : sessionStorage).setItem(TOKEN_KEY, token);
}

// A new token for the same sign-in (after a password change) goes where the old one was.
export function replaceStoredToken(token) {
  storeToken(token, localStorage.getItem(TOKEN_KEY) !== null);
}

export function clearStoredToken() {
  localStorage.removeItem(TOKEN_KEY);
  sessionStorage.removeItem(TOKEN_KEY);
}

export const authMethods = {
  // Asks the server whether the stored token is still good. Sends its request
  // itself: a 401 here means "not signed in", not "signed out while working".
  async checkAuthentication() {
    const token = readStoredToken();
    if (!token) return false;
    try {
      const response = await fetch('/api/auth/me', {
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      });
      if (!response.ok) {
        clearStoredToken();
        return false;
      }
      const data = await response.json();
      this.authToken = token;
      this.currentUser = data.user || null;
      this.isAuthenticated = true;
      this.updateUserDisplay();
      return true;
    } catch (error) {
      console.error('Authentication check failed:', error);
      clearStoredToken();
      return false;
    }
  },

  async handleLogin(form) {
    const username = form.elements.username.value;
    const password = form.elements.password.value;
    const remember = form.elements.remember.checked;
    const errorBox = document.getElementById('login-error');
    const button = form.querySelector('button[type="submit"]');

    errorBox.textContent = '';
    errorBox.classList.add('hidden');
    const earlier = [...button.childNodes];
    button.disabled = true;
    button.replaceChildren(document.createTextNode('Signing In...'));

    let entered = false;
    try {
      const response = await fetch('/api/auth/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ username, password }),
      });
      const data = await response.json();
      if (!response.ok || data.success !== true) {
        throw new Error(data.error || 'Login failed');
      }
      this.authToken = data.token;
      this.currentUser = data.user || null;
      this.isAuthenticated = true;
      storeToken(data.token, remember);
      this.updateUserDisplay();
      document.getElementById('login-screen').classList.add('hidden');
      entered = true;
    } catch (error) {
      console.error('Login error:', error);
      errorBox.textContent = error.message || 'Login failed. Please try again.';
      errorBox.classList.remove('hidden');
    } finally {
      button.disabled = false;
      button.replaceChildren(...earlier);
    }
    if (entered) await this.enterApp();
  },

  async logout() {
    if (this.authToken) {
      try {
        await fetch('/api/auth/logout', {
          method: 'POST',
          headers: {
            Authorization: `Bearer ${this.authToken}`,
            'Content-Type': 'application/json',
          },
        });
      } catch (error) {
        console.error('Logout error:', error);
      }
    }
    this.signOutLocally();
    window.location.reload();
  },

  // A request was refused with 401 while signed in: back to the login screen, over
  // the views as they are.
  handleAuthenticationError() {
    console.log('Authentication error - redirecting to login');
    this.signOutLocally();
    this.showLoginScreen();
  },

  signOutLocally() {
    this.authToken = null;
    this.currentUser = null;
    this.isAuthenticated = false;
    clearStoredToken();
    if (this.stopEventStream) this.stopEventStream();
  },
};
