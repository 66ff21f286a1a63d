// The Overview: the two figure cards of the page, filled from the system statistics,
// on entry, on every visit and every 30 seconds.
export const key = 'dashboard';
export const title = 'System Overview';

const REFRESH_MS = 30000;

export async function load(app) {
  await app.loadInitialData();
}

function setText(id, value) {
  const node = document.getElementById(id);
  if (node && value !== undefined && value !== null) node.textContent = String(value);
}

export const methods = {
  // Never fails: the shell is shown whether or not the figures could be read.
  async loadInitialData() {
    try {
      this.updateSystemStats(await this.apiCall('/api/system/stats'));
    } catch (error) {
      console.error('Failed to load initial data:', error);
    }
  },

  updateSystemStats(stats) {
    this.systemStats = stats || {};
    setText('active-calls', this.systemStats.active_calls);
    setText('extensions-count', this.systemStats.extensions);
  },

  startRealTimeUpdates() {
    setInterval(async () => {
      if (!this.isAuthenticated) return;
      try {
        this.updateSystemStats(await this.apiCall('/api/system/stats'));
      } catch (error) {
        console.error('Failed to update system stats:', error);
      }
    }, REFRESH_MS);
  },
};
