// Placeholder console script: the full console replaces it. It only keeps the
// sign-in form from reloading the page.
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  const form = document.getElementById('login-form');
  if (!form) return;
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const error = document.getElementById('login-error');
    error.textContent = 'Sign-in is not available yet.';
    error.hidden = false;
  });
});
