// The request wrapper every view uses to reach the REST API.
export const apiMethods = {
  // Resolves with the parsed JSON answer; rejects with an Error whose message says
  // what went wrong. A 401 also signs the console out (handleAuthenticationError).
  async apiCall(endpoint, options = {}) {
    const headers = options.headers
      ? { ...options.headers }
      : { 'Content-Type': 'application/json' };
    if (this.authToken) headers.Authorization = `Bearer ${this.authToken}`;
    try {
      const response = await fetch(endpoint, { ...options, headers });
      if (response.status === 401) {
        this.handleAuthenticationError();
        throw new Error('Authentication required');
      }
      if (!response.ok) {
        // The server's own error text says more than the status line.
        let text = '';
        try { text = (await response.json()).error || ''; } catch { text = ''; }
        const error = new Error(text || `API call failed: ${response.status} ${response.statusText}`);
        error.status = response.status;
        throw error;
      }
      return await response.json();
    } catch (error) {
      console.error('API call error:', error);
      throw error;
    }
  },
};
