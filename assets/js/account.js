// The signed-in account: its own password change from the user menu, and what its
// role shows (a `user` account sees no administrators' entries in the side bar).
import { replaceStoredToken } from './auth.js';
import { formDialog, send } from './views/common.js';
import { adminOnlyViews } from './views/index.js';

export const accountMethods = {
  // Hides the side-bar and menu entries that only administrators may use.
  applyRole() {
    const admin = this.currentUser?.role === 'admin';
    const hidden = adminOnlyViews();
    document.querySelectorAll('.menu-item[data-page], .dropdown-item[data-page]').forEach((item) => {
      item.classList.toggle('hidden', !admin && hidden.has(item.dataset.page));
    });
  },

  showChangePasswordDialog() {
    formDialog(this, 'Change Password', [
      { name: 'current_password', label: 'Current password', type: 'password', required: true },
      {
        name: 'new_password', label: 'New password', type: 'password', required: true, minlength: 10,
        help: '10 to 72 characters, not your user name. Your other sessions end.',
      },
      { name: 'repeat', label: 'New password again', type: 'password', required: true },
    ], 'Change Password', async (v) => {
      if (v.new_password !== v.repeat) throw new Error('The two new passwords differ');
      const answer = await send(this, '/api/auth/password', 'PUT',
        { current_password: v.current_password, new_password: v.new_password });
      // The server ends every other token of this user; this session goes on with the new one.
      this.authToken = answer.token;
      replaceStoredToken(answer.token);
      this.showNotification('Password changed', 'success');
    });
  },
};
