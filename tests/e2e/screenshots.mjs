// Signs in through the browser and saves screenshots of the login screen and the
// shell at 1300, 1100 and 700 pixels wide, for a person to look at.
// Usage: node screenshots.mjs [output-dir]   (TELLOVARIX_BIN picks the binary)
import fs from 'node:fs';
import path from 'node:path';

import { launchBrowser, newContext, Server, signIn, watchPage } from './harness.mjs';

const out = path.resolve(process.argv[2] || 'screenshots');
fs.mkdirSync(out, { recursive: true });
const server = await Server.start();
const browser = await launchBrowser();
try {
  for (const width of [1300, 1100, 700]) {
    const context = await newContext(browser, { width, height: 900 });
    try {
      const page = await context.newPage();
      const problems = await watchPage(page);
      await page.goto(`${server.base}/`);
      await page.locator('#login-screen:not(.hidden)').waitFor();
      await page.waitForLoadState('networkidle');
      await page.screenshot({ path: path.join(out, `login-${width}.png`), animations: 'disabled' });
      await signIn(page, server.base);
      await page.locator('#main-app:not(.hidden)').waitFor();
      await page.waitForLoadState('networkidle');
      await page.waitForTimeout(400); // the view's fade-in
      await page.screenshot({ path: path.join(out, `shell-${width}.png`), fullPage: true, animations: 'disabled' });
      await page.click('#user-menu');
      await page.evaluate(() => {
        window.tellova.showNotification('Extension 101 saved', 'success');
        window.tellova.showNotification('Could not reach Asterisk', 'error');
      });
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(out, `menu-notices-${width}.png`), animations: 'disabled' });
      await page.evaluate(() => {
        const t = window.tellova;
        t.closeModal();
        const body = document.createElement('p');
        body.textContent = 'Dialog body text.';
        t.createModal('Add Extension', body);
      });
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(out, `dialog-${width}.png`), animations: 'disabled' });
      await page.evaluate(() => { window.tellova.closeModal(); window.tellova.navigateToPage('trunks'); });
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(out, `view-${width}.png`), animations: 'disabled' });
      if (problems.length) console.log(`problems at ${width}:`, problems);
    } finally {
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
console.log(`screenshots in ${out}`);
