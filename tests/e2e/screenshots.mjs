// Signs in through the browser against the binary and the scripted Asterisk, with a
// few records made through the API, and saves screenshots of the login screen, the
// shell's menu, notices and dialog, and every view at 1300, 1100 and 700 pixels wide,
// for a person to look at.
// Usage: node screenshots.mjs [output-dir]   (TELLOVARIX_BIN, AMI_PEER_BIN pick the binaries)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { RELEASES_URL } from '../../assets/js/views/updates.js';
import { AmiPeer, launchBrowser, newContext, Server, signIn, watchPage } from './harness.mjs';

const VIEWS = ['extensions', 'trunks', 'call-logs', 'live-calls', 'dialplan', 'voicemail', 'statistics', 'users',
  'audit', 'settings', 'updates', 'backup', 'logs', 'api-docs', 'cli-docs'];
// What the update check reads in place of the release listing (no request leaves the machine).
const LISTING = '<a href="tellovarix_1.2.0_amd64.deb">tellovarix_1.2.0_amd64.deb</a> tellovarix_1.1.0_amd64.deb tellovarix_1.0.9_amd64.deb';

const out = path.resolve(process.argv[2] || 'screenshots');
fs.mkdirSync(out, { recursive: true });
const peer = await AmiPeer.start();
const server = await Server.start(peer.env());
const browser = await launchBrowser();

async function api(method, route, body) {
  const response = await fetch(`${server.base}${route}`, {
    method,
    headers: { Authorization: `Bearer ${server.token()}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return response.json();
}

// The whole page as a person scrolling it sees it: a full-page capture paints the body's
// fixed background only behind the first screenful, so the viewport grows to the page.
async function wholePage(page, file) {
  const viewport = page.viewportSize();
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  await page.setViewportSize({ width: viewport.width, height: Math.max(height, viewport.height) });
  await page.screenshot({ path: path.join(out, file), animations: 'disabled' });
  await page.setViewportSize(viewport);
}

try {
  process.env.NODE_TLS_REJECT_UNAUTHORIZED = '0';
  await api('POST', '/api/extensions/', { extension: '105', name: 'Lab 105' });
  await api('POST', '/api/extensions/', { extension: '106', name: 'Reception <desk>', context: 'office' });
  await api('POST', '/api/trunks/', { name: 'provider', host: 'sip.example.net', username: 'acct', secret: 'pw', context: 'from-trunk' });
  await api('POST', '/api/calls/originate', { extension: '105', destination: '600' });
  // A few weeks of call records, as Asterisk would have written them.
  const calls = [];
  for (let i = 0; i < 120; i += 1) {
    const ago = (i * 7) % 20;
    const disposition = ['ANSWERED', 'ANSWERED', 'ANSWERED', 'NO ANSWER', 'BUSY'][i % 5];
    const duration = disposition === 'ANSWERED' ? 20 + ((i * 37) % 300) : 0;
    calls.push(`('r${i}','${100 + (i % 7)}','${i % 3 ? '600' : '+4930123456'}',${duration},'${disposition}',`
      + `strftime('%Y-%m-%dT%H:%M:%SZ','now','-${ago} days','-${i * 13} minutes'),NULL)`);
  }
  execFileSync('sqlite3', [path.join(server.dir, 'data', 'tellovarix.db'),
    `INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, start_time, end_time) VALUES ${calls.join(',')};`]);
  await api('POST', '/api/users/', { username: 'operator', password: 'operator-pass-1', full_name: 'Night Operator', email: 'op@example.net', role: 'user' });
  for (const width of [1300, 1100, 700]) {
    const context = await newContext(browser, { width, height: 900 });
    try {
      const page = await context.newPage();
      const problems = await watchPage(page);
      await page.route(`${RELEASES_URL}**`, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: LISTING }));
      await page.goto(`${server.base}/`);
      await page.locator('#login-screen:not(.hidden)').waitFor();
      await page.waitForLoadState('networkidle');
      await page.screenshot({ path: path.join(out, `login-${width}.png`), animations: 'disabled' });
      await signIn(page, server.base);
      await page.locator('#main-app:not(.hidden)').waitFor();
      await page.locator('#live-indicator:not(.offline)').waitFor();
      await page.waitForTimeout(600); // the view's fade-in
      await wholePage(page, `dashboard-${width}.png`);
      await page.click('#user-menu');
      await page.evaluate(() => {
        window.tellova.showNotification('Extension 101 saved', 'success');
        window.tellova.showNotification('Could not reach Asterisk', 'error');
      });
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(out, `menu-notices-${width}.png`), animations: 'disabled' });
      await page.evaluate(() => window.tellova.closeModal());
      await page.click('#user-menu');
      if (await page.isVisible('#global-search')) {
        await page.fill('#global-search', 'rec');
        await page.locator('#search-results:not(.hidden)').waitFor();
        await page.screenshot({ path: path.join(out, `search-${width}.png`), animations: 'disabled' });
        await page.fill('#global-search', '');
      }
      for (const view of VIEWS) {
        await page.evaluate((v) => window.tellova.navigateToPage(v), view);
        await page.locator(`#${view}-page .loading-message`).waitFor({ state: 'detached' });
        await page.waitForTimeout(400);
        await wholePage(page, `${view}-${width}.png`);
      }
      await page.evaluate(() => window.tellova.navigateToPage('extensions'));
      await page.click('#extensions-page .page-actions button:has-text("Add Extension")');
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(out, `extension-add-${width}.png`), animations: 'disabled' });
      await page.evaluate(() => window.tellova.closeModal());
      await page.click('#extensions-page tr[data-key="105"] button:has-text("Set-up")');
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(out, `extension-setup-${width}.png`), animations: 'disabled' });
      await page.evaluate(() => window.tellova.closeModal());
      if (problems.length) console.log(`problems at ${width}:`, problems);
    } finally {
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
  await peer.stop();
}
console.log(`screenshots in ${out}`);
