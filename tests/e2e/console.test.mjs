// The web console in a real browser (Debian's Chromium, headless) against the real
// binary over HTTPS with a temporary database. Every test also asserts that the page
// ran without a content-security-policy violation or a script error.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { ADMIN_PASSWORD, launchBrowser, newContext, Server, signIn, watchPage } from './harness.mjs';

let server;
let browser;
let context;
let page;
let problems;

before(async () => {
  server = await Server.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function freshPage(viewport) {
  context = await newContext(browser, viewport);
  page = await context.newPage();
  problems = await watchPage(page);
}

beforeEach(async () => freshPage());

afterEach(async () => {
  const seen = problems;
  await context.close();
  assert.deepEqual(seen, [], 'no policy violation or script error');
});

const shown = (selector) => page.locator(`${selector}:not(.hidden)`).waitFor();
const storage = () => page.evaluate(() => ({
  local: localStorage.getItem('tellova_token'),
  session: sessionStorage.getItem('tellova_token'),
}));

async function signedIn(options) {
  await signIn(page, server.base, options);
  await shown('#main-app');
}

describe('sign-in', () => {
  test('shows the user name from the login answer', async () => {
    const answer = page.waitForResponse('**/api/auth/login');
    await signedIn();
    const { user } = await (await answer).json();
    assert.equal(await page.textContent('#user-name'), user.full_name || user.username);
    assert.ok(await page.isHidden('#login-screen'));
    assert.equal(await page.locator('#loading-screen').evaluate((e) => getComputedStyle(e).display), 'none');
  });

  test('a wrong password shows the error and gives the button back', async () => {
    await signIn(page, server.base, { password: 'wrong-password' });
    await shown('#login-error');
    assert.equal(await page.textContent('#login-error'), 'Invalid credentials');
    const button = page.locator('.login-btn');
    assert.equal((await button.textContent()).trim(), 'Sign In');
    assert.equal(await button.locator('img.button-icon').count(), 1);
    assert.ok(await button.isEnabled());
    assert.ok(await page.isHidden('#main-app'));
  });

  test('the button reads "Signing In..." while the request runs', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/auth/login', async (route) => { await held; await route.continue(); });
    await page.goto(`${server.base}/`);
    await shown('#login-screen');
    await page.fill('#username', 'admin');
    await page.fill('#password', ADMIN_PASSWORD);
    await page.click('.login-btn');
    await page.waitForFunction(() => document.querySelector('.login-btn').textContent === 'Signing In...');
    assert.ok(await page.locator('.login-btn').isDisabled());
    release();
    await shown('#main-app');
  });

  for (const remember of [true, false]) {
    test(`remember me ${remember ? 'ticked keeps the token in local' : 'unticked in session'} storage`, async () => {
      await signedIn({ remember });
      const { local, session } = await storage();
      const kept = remember ? local : session;
      assert.match(kept, /^[\w-]+\.[\w-]+\.[\w-]+$/);
      assert.equal(remember ? session : local, null);
    });
  }

  test('a token in both storages: the local one is sent and used', async () => {
    const good = server.token();
    await page.goto(`${server.base}/`);
    await page.evaluate((t) => {
      localStorage.setItem('tellova_token', t);
      sessionStorage.setItem('tellova_token', 'not-a-token');
    }, good);
    const sent = page.waitForRequest('**/api/auth/me');
    await page.reload();
    assert.equal((await sent).headers().authorization, `Bearer ${good}`);
    await shown('#main-app');
    // The token check's answer has no full name: the user name is shown.
    assert.equal(await page.textContent('#user-name'), 'admin');
    // Later requests carry the same token.
    const stats = page.waitForRequest('**/api/system/stats');
    await page.click('.menu-item[data-page="dashboard"]');
    assert.equal((await stats).headers().authorization, `Bearer ${good}`);
  });

  for (const [what, token] of [['expired', () => server.token({ expiresIn: -60 })],
    ['refused', () => 'a.b.c']]) {
    test(`an ${what} token leads to the login screen with both keys removed`, async () => {
      await page.goto(`${server.base}/`);
      await page.evaluate((t) => {
        localStorage.setItem('tellova_token', t);
        sessionStorage.setItem('tellova_token', t);
      }, token());
      await page.reload();
      await shown('#login-screen');
      assert.deepEqual(await storage(), { local: null, session: null });
      assert.ok(await page.isHidden('#main-app'));
    });
  }

  test('a 401 while signed in shows the login screen; signing in again keeps one set of handlers', async () => {
    await signedIn({ remember: true });
    await page.route('**/api/system/stats', (route) => route.fulfill({ status: 401, body: '{"error":"x"}' }));
    await page.click('.menu-item[data-page="dashboard"]');
    await shown('#login-screen');
    assert.deepEqual(await storage(), { local: null, session: null });
    await page.unroute('**/api/system/stats');
    await page.fill('#username', 'admin');
    await page.fill('#password', ADMIN_PASSWORD);
    await page.click('.login-btn');
    await shown('#main-app');
    // One click opens the menu: a second handler would close it again at once.
    await page.click('#user-name');
    await shown('#user-dropdown');
  });

  test('logout reloads to the login screen', async () => {
    await signedIn({ remember: true });
    await page.click('#user-menu');
    await shown('#user-dropdown');
    const logoutCall = page.waitForRequest((r) => r.url().endsWith('/api/auth/logout') && r.method() === 'POST');
    await Promise.all([page.waitForEvent('load'), page.click('#logout-btn')]);
    await logoutCall;
    await shown('#login-screen');
    assert.deepEqual(await storage(), { local: null, session: null });
  });

  test('no wait for a live-event channel: the shell follows the login answer at once', async () => {
    const answered = page.waitForResponse('**/api/auth/login').then(() => Date.now());
    await signIn(page, server.base);
    await shown('#main-app');
    const after = Date.now() - await answered;
    // The old entry waited 5000 ms for a channel the server never offered; what is
    // left is one statistics request, slow only on a very loaded machine.
    assert.ok(after < 4500, `shell ${after} ms after the login answer`);
  });
});

describe('navigation', () => {
  test('views, history entries, back and forward', async () => {
    await signedIn();
    const active = () => page.evaluate(() => document.querySelector('.page.active').id);
    // A new container holds the loading message until its loader has drawn (read in the
    // same turn as the switch: the loader answers quickly).
    const loading = await page.evaluate(() => {
      window.tellova.navigateToPage('statistics');
      return document.querySelectorAll('#statistics-page .page-body .loading-message .fap.fap-spinner.fap-spin').length;
    });
    assert.equal(loading, 1);
    assert.equal(new URL(page.url()).pathname, '/statistics');
    assert.equal(await active(), 'statistics-page');
    assert.equal(await page.textContent('#statistics-page .page-header h1'), 'Statistics');
    await page.evaluate(() => window.tellova.navigateToPage('settings'));
    assert.equal(await page.textContent('#settings-page h1'), 'System Settings');
    // Containers are appended after the Overview's, in order of first visit.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.page-content > .page')].map((p) => p.id)),
      ['dashboard-page', 'statistics-page', 'settings-page']);

    await page.goBack();
    await page.waitForFunction(() => document.querySelector('.page.active').id === 'statistics-page');
    assert.equal(new URL(page.url()).pathname, '/statistics');
    await page.goBack();
    // The entry the page was loaded with has no state: the Overview.
    await page.waitForFunction(() => document.querySelector('.page.active').id === 'dashboard-page');
    assert.ok(await page.locator('.menu-item[data-page="dashboard"]').evaluate((e) => e.classList.contains('active')));
    await page.goForward();
    await page.waitForFunction(() => document.querySelector('.page.active').id === 'statistics-page');
    assert.equal(await page.locator('.page.active').count(), 1);
  });

  test('a view path loads the console, which starts on the Overview', async () => {
    await signedIn({ remember: true });
    await page.goto(`${server.base}/call-logs`);
    await shown('#main-app');
    assert.equal(await page.evaluate(() => document.querySelector('.page.active').id), 'dashboard-page');
    assert.equal(new URL(page.url()).pathname, '/call-logs');
  });

  test('clicking Overview pushes /dashboard and reloads the figures', async () => {
    await signedIn();
    const stats = page.waitForRequest('**/api/system/stats');
    await page.click('.menu-item[data-page="dashboard"]');
    await stats;
    assert.equal(new URL(page.url()).pathname, '/dashboard');
  });

  test('an unknown key gets its capitalised title and keeps the loading message', async () => {
    await signedIn();
    await page.evaluate(() => window.tellova.navigateToPage('reports'));
    assert.equal(await page.textContent('#reports-page h1'), 'Reports');
    assert.equal(await page.locator('#reports-page .loading-message').count(), 1);
  });

  test('search: one look-up 300 ms after the last key, none for two characters', async () => {
    await signedIn();
    // The page's own clock times the look-ups: the machine may be slow, the page's
    // timers are what is under test. A search reads the extension list once.
    await page.evaluate(() => {
      window.searchCalls = [];
      const realFetch = window.fetch;
      window.fetch = (url, options) => {
        if (String(url) === '/api/extensions/') window.searchCalls.push(performance.now());
        return realFetch(url, options);
      };
    });
    await page.click('#global-search');
    await page.keyboard.type('ab');
    await page.waitForTimeout(700);
    assert.equal(await page.evaluate(() => window.searchCalls.length), 0, 'two characters look nothing up');
    assert.ok(await page.isHidden('#search-results'));

    // Two inputs well within 300 ms of each other: one look-up, for the later text.
    const typed = (...texts) => page.evaluate((values) => {
      const input = document.getElementById('global-search');
      for (const v of values) {
        input.value = v;
        input.dispatchEvent(new Event('input'));
      }
      return performance.now();
    }, texts);
    const lastKey = await typed('aud', 'audi');
    await shown('#search-results');
    await page.waitForTimeout(700);
    const calls = await page.evaluate(() => window.searchCalls);
    assert.equal(calls.length, 1, JSON.stringify(calls));
    assert.ok(calls[0] - lastKey >= 299, `looked up ${calls[0] - lastKey} ms after the last input`);
    // The later text found the view of that name; Enter opens the first result.
    assert.match(await page.textContent('#search-results'), /Audit Log/);
    await page.press('#global-search', 'Enter');
    await page.locator('#audit-page.active').waitFor();
    assert.ok(await page.isHidden('#search-results'));

    // Going back down to two characters cancels a pending look-up.
    await typed('abcde', 'ab');
    await page.waitForTimeout(800);
    assert.equal(await page.evaluate(() => window.searchCalls.length), 1);
  });

  test('the user menu opens and closes with one click each', async () => {
    await signedIn();
    await page.click('#user-menu');
    await shown('#user-dropdown');
    await page.click('#change-password');
    assert.ok(await page.isHidden('#user-dropdown'));
    await page.locator('.modal h3:has-text("Change Password")').waitFor();
  });
});

describe('notices and dialogs', () => {
  test('two notices raised 1 s apart close 1 s apart; a closed one is left alone', async () => {
    await signedIn();
    const gone = await page.evaluate(async () => {
      const removed = {};
      const seen = new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.removedNodes) if (n.dataset?.tag) removed[n.dataset.tag] = performance.now();
        }
      });
      seen.observe(document.body, { childList: true });
      const t = window.tellova;
      const raised = {};
      const a = t.showNotification('first', 'success');
      a.dataset.tag = 'a';
      raised.a = performance.now();
      const c = t.showNotification('closed early', 'error');
      c.dataset.tag = 'c';
      c.querySelector('.notification-close').click();
      await new Promise((r) => setTimeout(r, 1000));
      const b = t.showNotification('second');
      b.dataset.tag = 'b';
      raised.b = performance.now();
      const kinds = [...document.querySelectorAll('body > .notification')].map((n) => n.className);
      const icons = [a, b].map((n) => n.querySelector('.notification-content .fap').className);
      await new Promise((r) => setTimeout(r, 5600));
      return { removed, raised, kinds, icons, left: document.querySelectorAll('.notification').length };
    });
    assert.deepEqual(gone.kinds, ['notification notification-success', 'notification notification-info']);
    assert.deepEqual(gone.icons, ['fap fap-duotone fap-check', 'fap fap-duotone fap-info-circle']);
    assert.equal(gone.left, 0);
    const lifeA = gone.removed.a - gone.raised.a;
    const lifeB = gone.removed.b - gone.raised.b;
    // Timers fire late on a loaded machine, never early.
    for (const life of [lifeA, lifeB]) assert.ok(life >= 4990 && life < 6500, `${lifeA} ${lifeB}`);
    const apart = gone.removed.b - gone.removed.a;
    assert.ok(apart > 500 && apart < 2000, `closed ${apart} ms apart`);
  });

  test('notices stack without covering each other', async () => {
    await signedIn();
    const boxes = await page.evaluate(() => {
      const t = window.tellova;
      return [t.showNotification('one', 'error'), t.showNotification('two')]
        .map((n) => n.getBoundingClientRect().toJSON());
    });
    assert.ok(boxes[1].top >= boxes[0].bottom, JSON.stringify(boxes));
  });

  test('dialogs open, stack and close', async () => {
    await signedIn();
    const count = () => page.locator('#modal-container .modal-overlay').count();
    await page.evaluate(() => {
      const t = window.tellova;
      const p = document.createElement('p');
      p.textContent = 'Body text';
      const overlay = t.createModal('Add Extension', p);
      overlay.dataset.which = 'titled';
    });
    assert.equal(await page.textContent('.modal-overlay .modal .modal-header h3'), 'Add Extension');
    assert.equal(await page.textContent('.modal-body p'), 'Body text');
    await page.click('.modal-close');
    assert.equal(await count(), 0);

    await page.evaluate(() => {
      const t = window.tellova;
      t.createModal('One', 'first');
      const form = document.createElement('div');
      const cancel = document.createElement('button');
      cancel.id = 'cancel';
      cancel.textContent = 'Cancel';
      cancel.addEventListener('click', () => t.closeModal());
      form.append(cancel);
      t.showModal(form);
    });
    assert.equal(await count(), 2);
    assert.equal(await page.locator('.modal-overlay .modal .modal-content #cancel').count(), 1);
    await page.click('#cancel');
    assert.equal(await count(), 0);
  });
});

describe('server text stays text', () => {
  const evil = '<img src=x onerror="window.__pwned=1">';

  test('a user name, notices, dialogs and row actions never run markup', async () => {
    await page.route('**/api/auth/me', (route) => route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ user: { id: 1, username: evil, role: 'admin' } }),
    }));
    await page.goto(`${server.base}/`);
    await page.evaluate(() => localStorage.setItem('tellova_token', 'x.y.z'));
    await page.reload();
    await shown('#main-app');
    assert.equal(await page.textContent('#user-name'), evil);

    const result = await page.evaluate(async (text) => {
      const { el, rowButton } = await import('/assets/js/dom.js');
      const t = window.tellova;
      t.showNotification(text, 'error');
      t.createModal(text, text);
      const clicked = [];
      const values = [text, "101'); window.__pwned=2; ('", '7'];
      const table = el('table', { class: 'data-table' }, el('tbody', {},
        values.map((v) => el('tr', {}, el('td', {}, v),
          el('td', {}, rowButton('Delete', 'trash', v, (x) => clicked.push(x)))))));
      document.querySelector('.page-content').append(table);
      table.querySelectorAll('button').forEach((b) => b.click());
      await new Promise((r) => setTimeout(r, 300));
      return {
        clicked,
        values,
        images: document.querySelectorAll('img[src="x"]').length,
        pwned: window.__pwned ?? null,
        notice: document.querySelector('.notification-message').textContent,
        title: document.querySelector('.modal-header h3').textContent,
        body: document.querySelector('.modal-body').textContent,
        cells: [...table.querySelectorAll('td:first-child')].map((td) => td.textContent),
        handlerAttributes: [...document.querySelectorAll('*')].filter((n) =>
          [...n.attributes].some((a) => a.name.startsWith('on'))).length,
      };
    }, evil);
    assert.deepEqual(result.clicked, result.values);
    assert.deepEqual(result.cells, result.values);
    assert.equal(result.images, 0);
    assert.equal(result.pwned, null);
    assert.equal(result.notice, evil);
    assert.equal(result.title, evil);
    assert.equal(result.body, evil);
    assert.equal(result.handlerAttributes, 0);
  });
});

describe('icons', () => {
  test('every icon the page asks for answers an SVG in its colour pair', async () => {
    await signedIn();
    const sources = await page.evaluate(() => [...document.querySelectorAll('img')]
      .map((i) => i.getAttribute('src')).filter((s) => s.startsWith('/fap/')));
    assert.ok(sources.length >= 15, `${sources.length} icon images`);
    for (const src of new Set(sources)) {
      const url = new URL(src, server.base);
      const response = await context.request.get(url.href);
      assert.equal(response.status(), 200, src);
      assert.equal(response.headers()['content-type'], 'image/svg+xml', src);
      const body = await response.text();
      const primary = url.searchParams.get('primary');
      const secondary = url.searchParams.get('secondary');
      assert.match(primary, /^#[0-9a-f]{6}$/, src);
      assert.ok(body.includes(`class="fa-primary" fill="${primary}"`), src);
      assert.ok(body.includes(`class="fa-secondary" fill="${secondary}"`), src);
    }
    // And the browser drew them: each image decoded to a real size.
    const broken = await page.evaluate(() => [...document.querySelectorAll('#main-app img')]
      .filter((i) => i.offsetParent !== null && !(i.complete && i.naturalWidth > 0)).map((i) => i.src));
    assert.deepEqual(broken, []);
  });

  test('the pairs of the page: blue, white, grey, red and green', async () => {
    await signedIn();
    const pairs = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('img')]
      .filter((i) => i.getAttribute('src').startsWith('/fap/'))
      .map((i) => {
        const u = new URL(i.src);
        return [`${u.pathname.split('/').pop()}.${i.className}`, `${u.searchParams.get('primary')} ${u.searchParams.get('secondary')}`];
      })));
    const want = {
      'user.form-icon': '#2563eb #93c5fd', 'lock.form-icon': '#2563eb #93c5fd',
      'sign-in.button-icon': '#ffffff #e5e7eb', 'magnifying-glass.search-icon': '#6b7280 #9ca3af',
      'bell.notification-icon': '#6b7280 #9ca3af', 'user-circle.user-icon': '#6b7280 #9ca3af',
      'angle-down.dropdown-icon': '#6b7280 #9ca3af', 'cog.dropdown-item-icon': '#2563eb #93c5fd',
      'lock.dropdown-item-icon': '#2563eb #93c5fd',
      'sign-out.dropdown-item-icon': '#dc2626 #fca5a5', 'chart-line.menu-icon': '#2563eb #93c5fd',
      'info-circle.version-icon': '#6b7280 #9ca3af', 'server.hero-icon': '#2563eb #93c5fd',
      'circle-check.status-icon': '#16a34a #86efac', 'phone-volume.stat-icon': '#2563eb #93c5fd',
      'users.stat-icon': '#16a34a #86efac',
    };
    for (const [k, v] of Object.entries(want)) assert.equal(pairs[k], v, k);
  });

  test('image icons get their intended sizes; login fields keep room for theirs', async () => {
    await page.goto(`${server.base}/`);
    await shown('#login-screen');
    const login = await page.evaluate(() => {
      const icon = document.querySelector('.form-icon').getBoundingClientRect();
      const input = document.querySelector('#username');
      const textStart = input.getBoundingClientRect().left + parseFloat(getComputedStyle(input).paddingLeft);
      const button = document.querySelector('.button-icon').getBoundingClientRect();
      return { w: icon.width, h: icon.height, iconRight: icon.right, textStart, button: `${button.width}x${button.height}` };
    });
    assert.equal(login.button, '16x16');
    assert.deepEqual([login.w, login.h], [16, 16]);
    assert.ok(login.textStart >= login.iconRight + 4, JSON.stringify(login));
    await page.fill('#username', 'admin');
    await page.fill('#password', ADMIN_PASSWORD);
    await page.click('.login-btn');
    await shown('#main-app');
    const sizes = await page.evaluate(() => Object.fromEntries(
      ['search-icon', 'notification-icon', 'user-icon', 'dropdown-icon', 'menu-icon',
        'version-icon', 'hero-icon', 'status-icon', 'stat-icon'].map((c) => {
        const r = document.querySelector(`.${c}`).getBoundingClientRect();
        return [c, `${Math.round(r.width)}x${Math.round(r.height)}`];
      })));
    assert.deepEqual(sizes, {
      'search-icon': '16x16', 'notification-icon': '20x20', 'user-icon': '24x24',
      'dropdown-icon': '12x12', 'menu-icon': '20x20', 'version-icon': '14x14', 'hero-icon': '40x40',
      'status-icon': '20x20', 'stat-icon': '50x50',
    });
    const box = await page.locator('.status-icon').evaluate((i) => i.parentElement.getBoundingClientRect().width);
    assert.equal(box, 36);
  });

  test('script icon elements draw two coloured layers from the icon endpoint', async () => {
    await signedIn();
    const layers = await page.evaluate(() => {
      const i = document.createElement('i');
      i.className = 'fap fap-duotone fap-trash icon-theme-danger';
      document.querySelector('.page-content').append(i);
      const before = getComputedStyle(i, '::before');
      const afterLayer = getComputedStyle(i, '::after');
      return {
        back: [before.maskImage || before.webkitMaskImage, before.backgroundColor],
        front: [afterLayer.maskImage || afterLayer.webkitMaskImage, afterLayer.backgroundColor],
        size: i.getBoundingClientRect().width,
      };
    });
    assert.match(layers.back[0], /\/fap\/duotone\/trash\?primary=none&secondary=%23000/);
    assert.match(layers.front[0], /\/fap\/duotone\/trash\?primary=%23000&secondary=none/);
    assert.equal(layers.front[1], 'rgb(231, 76, 60)');
    assert.equal(layers.back[1], 'rgb(241, 148, 138)');
    assert.equal(layers.size, 24);
    // The mask images themselves answer as icons.
    const r = await context.request.get(`${server.base}/fap/duotone/trash?primary=%23000&secondary=none`);
    assert.equal(r.status(), 200);
    assert.ok((await r.text()).includes('fill="none"'));
  });
});

describe('layout', () => {
  for (const width of [1300, 1100, 700]) {
    test(`at ${width} px`, async () => {
      await context.close();
      await freshPage({ width, height: 900 });
      await signedIn();
      const facts = await page.evaluate(() => {
        const rect = (s) => document.querySelector(s).getBoundingClientRect();
        const cards = [...document.querySelectorAll('.stat-card')].map((c) => c.getBoundingClientRect());
        const active = getComputedStyle(document.querySelector('.menu-item.active'));
        return {
          sideBySide: cards[0].top === cards[1].top && cards[1].left > cards[0].right,
          searchShown: document.querySelector('.nav-center').offsetParent !== null,
          sidebarAfterContent: rect('.sidebar').top >= rect('.page-content').bottom - 1,
          sidebarLeftOfContent: rect('.sidebar').right <= rect('.page-content').left + 1,
          activeLine: `${active.borderRightWidth} ${active.borderRightStyle} ${active.borderRightColor}`,
          topBar: rect('.top-nav').height,
        };
      });
      assert.equal(facts.sideBySide, width === 1100, 'Overview cards side by side only at 1100');
      assert.equal(facts.searchShown, width !== 700);
      assert.equal(facts.sidebarAfterContent, width === 700);
      assert.equal(facts.sidebarLeftOfContent, width !== 700);
      assert.equal(facts.activeLine, '3px solid rgb(52, 152, 219)');
      assert.equal(facts.topBar, 70);
    });
  }

  test('btn-primary lifts 3px on hover, btn-danger neither lifts nor casts a shadow', async () => {
    await signedIn();
    await page.evaluate(() => {
      for (const kind of ['primary', 'danger']) {
        const b = document.createElement('button');
        b.id = `b-${kind}`;
        b.className = `btn btn-${kind}`;
        b.textContent = kind;
        document.querySelector('.page-header').append(b);
      }
    });
    // Transitions run late on a loaded machine: wait for them to settle.
    const hovered = async (id) => {
      await page.hover(id);
      await page.waitForFunction((sel) => document.querySelector(sel).getAnimations().length === 0, id);
      return page.locator(id).evaluate((b) => ({
        transform: getComputedStyle(b).transform, shadow: getComputedStyle(b).boxShadow,
      }));
    };
    const primary = await hovered('#b-primary');
    assert.match(primary.transform, /^matrix\(1\.02, 0, 0, 1\.02, 0, -3\)$/);
    const danger = await hovered('#b-danger');
    assert.equal(danger.transform, 'none');
    assert.equal(danger.shadow, 'none');
  });
});
