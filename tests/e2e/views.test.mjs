// The console's views in a real browser against the real binary and the scripted
// Asterisk (tests/ami_peer): the Overview's figures and live events, extensions and
// trunks through their dialogs, live calls and Hangup, call history pages, the dial
// plan and mailboxes, what a `user` account sees, and the views with the link down.
// Every test also asserts the page ran without a policy violation or script error.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { formatDuration } from '../../assets/js/views/common.js';
import { formatUptime } from '../../assets/js/views/dashboard.js';
import { nextDelay, parseEvents } from '../../assets/js/live.js';
import { AmiPeer, launchBrowser, newContext, Server, signIn, watchPage } from './harness.mjs';

let peer;
let server;
let browser;
let context;
let page;
let problems;

before(async () => {
  peer = await AmiPeer.start();
  server = await Server.start(peer.env());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await peer?.stop();
});

beforeEach(async () => {
  context = await newContext(browser);
  page = await context.newPage();
  problems = await watchPage(page);
});

afterEach(async () => {
  const seen = problems;
  await context.close();
  assert.deepEqual(seen, [], 'no policy violation or script error');
});

async function api(method, route, body, srv = server) {
  const r = await context.request.fetch(`${srv.base}${route}`, {
    method,
    headers: { Authorization: `Bearer ${srv.token()}`, 'Content-Type': 'application/json' },
    data: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status(), body: await r.json() };
}

async function signedIn(srv = server) {
  await signIn(page, srv.base);
  await page.locator('#main-app:not(.hidden)').waitFor();
}

async function open(view) {
  await page.evaluate((v) => window.tellova.navigateToPage(v), view);
  await page.locator(`#${view}-page .loading-message`).waitFor({ state: 'detached' });
}

const text = (selector) => page.locator(selector).textContent();
const row = (view, key) => page.locator(`#${view}-page tr[data-key="${key}"]`);

async function clearExtensions() {
  for (const e of (await api('GET', '/api/extensions/')).body.extensions || []) {
    await api('DELETE', `/api/extensions/${e.id}`);
  }
}

describe('pure functions of the console', () => {
  test('formatters, event parsing and the reconnect delays', () => {
    for (const [seconds, duration, uptime] of [
      [0, '0s', '0m 0s'], [59.9, '59s', '0m 59s'], [60, '1m 0s', '1m 0s'], [3599, '59m 59s', '59m 59s'],
      [3600, '1h 0m', '1h 0m'], [86399, '23h 59m', '23h 59m'], [86400, '24h 0m', '1d 0h 0m'],
      [-5, '0s', '0m 0s'], ['x', '0s', '0m 0s'], [null, '0s', '0m 0s'],
    ]) {
      assert.equal(formatDuration(seconds), duration, `duration of ${seconds}`);
      assert.equal(formatUptime(seconds), uptime, `uptime of ${seconds}`);
    }
    const got = [];
    const rest = parseEvents(': connected\n\nevent: call_event\ndata: {"a":1}\n\ndata: x\ndata: y\r\n\r\nevent: system_stats\ndata: {"b"',
      (type, data) => got.push([type, data]));
    assert.deepEqual(got, [['call_event', '{"a":1}'], ['message', 'x\ny']]);
    assert.equal(rest, 'event: system_stats\ndata: {"b"');
    const delays = [];
    let d = 0;
    for (let i = 0; i < 7; i += 1) { d = nextDelay(d); delays.push(d); }
    assert.deepEqual(delays, [1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });
});

describe('overview', () => {
  test('figures from the server, the link\'s state, and a live call in the activity stream', async () => {
    await clearExtensions();
    await api('POST', '/api/extensions/', { extension: '201', name: 'A' });
    await api('POST', '/api/extensions/', { extension: '202', name: 'B' });
    await signedIn();
    await page.locator('#live-indicator:not(.offline)').waitFor();
    assert.equal(await text('#live-indicator'), 'Live');
    const stats = (await api('GET', '/api/system/stats')).body;
    const calls = (await api('GET', '/api/call-logs/stats')).body;
    assert.equal(await text('#extensions-count'), '2');
    assert.equal(await text('#trunks-count'), String(stats.trunks));
    assert.equal(await text('#calls-total'), String(calls.calls_total));
    assert.equal(await text('#asterisk-status'), 'Connected');
    assert.match(await text('#uptime'), /^\d+m \d+s$/);

    // A call placed elsewhere reaches the page through the event stream.
    assert.equal((await api('POST', '/api/calls/originate', { extension: '201', destination: '600' })).status, 200);
    await page.locator('#activity-stream .activity-item').first().waitFor();
    assert.match(await text('#activity-stream .activity-item-text >> nth=0'), /^Call (started|ended)/);
    // The active-call figure follows the server's own statistics event.
    await page.waitForFunction(() => document.getElementById('active-calls').textContent !== '0', null, { timeout: 15000 });
    const active = (await api('GET', '/api/calls/active')).body.calls;
    for (const c of active) await api('POST', `/api/calls/${c.uniqueid}/hangup`);
  });

  test('the stream drops: the indicator says so and the console reconnects', async () => {
    let refuse = true;
    await page.route('**/api/events', (route) => (refuse ? route.abort() : route.continue()));
    await signedIn();
    await page.waitForFunction(() => document.getElementById('live-indicator').textContent === 'Polling');
    assert.ok(await page.locator('#live-indicator.offline').count());
    refuse = false;
    await page.locator('#live-indicator:not(.offline)').waitFor({ timeout: 15000 });
  });
});

describe('extensions', () => {
  test('add with a generated secret, set-up panel, edit, delete; live state from Asterisk', async () => {
    await clearExtensions();
    await api('POST', '/api/extensions/', { extension: '105', name: 'Lab 105' });
    await signedIn();
    await open('extensions');
    // 105 has a registered phone at the peer: its state and user agent show.
    assert.match(await row('extensions', '105').textContent(), /Not in use[\s\S]*baresip/i);

    await page.click('#extensions-page .page-actions button:has-text("Add Extension")');
    await page.fill('#field-extension', '301');
    await page.fill('#field-name', '<b>Front</b> desk');
    await page.click('.modal button[type="submit"]');
    // The new extension's set-up panel opens with the generated secret.
    await page.locator('.modal .setup-panel').waitFor();
    const created = (await api('GET', '/api/extensions/')).body.extensions.find((e) => e.extension === '301');
    assert.equal(created.name, '<b>Front</b> desk');
    assert.equal(created.secret.length, 16);
    assert.equal(created.context, 'default');
    await page.click('.modal .setup-row:has-text("Secret") button:has-text("Show")');
    assert.equal(await text('.modal .setup-row:has-text("Secret") .setup-value'), created.secret);
    assert.equal(await text('.modal .setup-row:has-text("User name") .setup-value'), '301');
    await page.click('.modal button:has-text("Done")');
    // Server text is shown as text, never as markup.
    assert.equal(await row('extensions', '301').locator('b').count(), 0);
    assert.match(await row('extensions', '301').textContent(), /<b>Front<\/b> desk/);
    assert.match(await row('extensions', '301').textContent(), /Not in Asterisk/);

    await row('extensions', '301').locator('button:has-text("Edit")').click();
    await page.fill('#field-name', 'Reception');
    await page.uncheck('#field-is_active');
    await page.click('.modal button[type="submit"]');
    await page.locator('.notification-success:has-text("Extension 301 saved")').waitFor();
    const edited = (await api('GET', '/api/extensions/')).body.extensions.find((e) => e.extension === '301');
    assert.deepEqual([edited.name, edited.is_active, edited.secret], ['Reception', false, created.secret]);
    await row('extensions', '301').filter({ hasText: 'Reception' }).waitFor();
    assert.match(await row('extensions', '301').textContent(), /Reception[\s\S]*Disabled/);

    // A refused add keeps the dialog open with the server's reason.
    await page.click('#extensions-page .page-actions button:has-text("Add Extension")');
    await page.fill('#field-extension', '301');
    await page.fill('#field-name', 'Again');
    await page.click('.modal button[type="submit"]');
    await page.locator('.modal .login-error:not(.hidden)').waitFor();
    assert.notEqual(await text('.modal .login-error'), '');
    await page.click('.modal button:has-text("Cancel")');

    await row('extensions', '301').locator('button:has-text("Delete")').click();
    await page.click('.modal .confirm-yes');
    await row('extensions', '301').waitFor({ state: 'detached' });
    assert.equal((await api('GET', '/api/extensions/')).body.extensions.some((e) => e.extension === '301'), false);
  });
});

describe('trunks', () => {
  test('add, edit and delete through the dialogs, with the registration badge', async () => {
    await signedIn();
    await open('trunks');
    await page.click('#trunks-page .page-actions button:has-text("Add Trunk")');
    await page.fill('#field-name', 'carrier');
    await page.fill('#field-host', 'sip.example.net');
    await page.fill('#field-username', 'acct');
    await page.fill('#field-secret', 's3cret');
    await page.fill('#field-context', 'from-carrier');
    await page.click('.modal button[type="submit"]');
    await row('trunks', 'carrier').waitFor();
    const t = (await api('GET', '/api/trunks/')).body.trunks.find((x) => x.name === 'carrier');
    assert.deepEqual([t.host, t.username, t.secret, t.context, t.disabled], ['sip.example.net', 'acct', 's3cret', 'from-carrier', false]);
    // The peer reports no registration named after this trunk's id.
    assert.match(await row('trunks', 'carrier').textContent(), /No registration/);

    await row('trunks', 'carrier').locator('button:has-text("Edit")').click();
    await page.fill('#field-host', 'sip2.example.net');
    await page.uncheck('#field-enabled');
    await page.click('.modal button[type="submit"]');
    await page.locator('.notification-success:has-text("Trunk carrier saved")').waitFor();
    const e = (await api('GET', '/api/trunks/')).body.trunks.find((x) => x.name === 'carrier');
    assert.deepEqual([e.host, e.secret, e.disabled], ['sip2.example.net', 's3cret', true]);
    await row('trunks', 'carrier').filter({ hasText: 'sip2' }).waitFor();
    assert.match(await row('trunks', 'carrier').textContent(), /sip2\.example\.net[\s\S]*Disabled/);

    await row('trunks', 'carrier').locator('button:has-text("Delete")').click();
    await page.click('.modal .confirm-yes');
    await row('trunks', 'carrier').waitFor({ state: 'detached' });
    assert.equal((await api('GET', '/api/trunks/')).body.trunks?.some((x) => x.name === 'carrier') ?? false, false);
  });
});

describe('live calls and history', () => {
  test('a call appears without reloading and Hangup ends it at Asterisk', async () => {
    await signedIn();
    await open('live-calls');
    assert.equal((await api('POST', '/api/calls/originate', { extension: '105', destination: '600' })).status, 200);
    const [call] = (await api('GET', '/api/calls/active')).body.calls;
    // The call event reloads the open view.
    await row('live-calls', call.uniqueid).waitFor({ timeout: 15000 });
    assert.match(await row('live-calls', call.uniqueid).textContent(), new RegExp(call.channel.replace(/[/.]/g, '\\$&')));
    // The recorded exchange ends the call with its events only when the peer gets the
    // Hangup action, so an "ended" call event proves the action reached Asterisk.
    await page.evaluate(() => {
      window.callEnded = false;
      window.tellova.onLive((type, data) => { if (type === 'call_event' && data.event === 'ended') window.callEnded = true; });
    });
    const posted = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/hangup'));
    await row('live-calls', call.uniqueid).locator('button:has-text("Hangup")').click();
    await page.click('.modal .confirm-yes');
    assert.equal(new URL((await posted).url()).pathname, `/api/calls/${call.uniqueid}/hangup`);
    await page.locator('.notification-success:has-text("hung up")').waitFor();
    await page.waitForFunction(() => window.callEnded, null, { timeout: 15000 });
  });

  test('call history: pages of 50, newest first, and delete of one record', async () => {
    const values = [];
    for (let i = 1; i <= 60; i += 1) {
      const start = new Date(Date.UTC(2026, 11, 1, 8, 0, i)).toISOString().replace('.000', '');
      values.push(`('u${i}','${1000 + i}','600',${i},'ANSWERED','${start}','${start}')`);
    }
    execFileSync('sqlite3', [path.join(server.dir, 'data', 'tellovarix.db'),
      `INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, start_time, end_time) VALUES ${values.join(',')};`]);
    await signedIn();
    await open('call-logs');
    const rows = page.locator('#call-logs-page tbody tr');
    assert.equal(await rows.count(), 50);
    assert.match(await text('#call-logs-page .pager'), /Records 1–50/);
    await page.click('#call-logs-page .pager button:has-text("Older")');
    await page.waitForFunction(() => document.querySelectorAll('#call-logs-page tbody tr').length === 10);
    assert.equal(await page.locator('#call-logs-page .pager button:has-text("Older")').count(), 0);
    const firstOlder = await page.locator('#call-logs-page tbody tr').first().getAttribute('data-key');
    await page.locator('#call-logs-page tbody tr').first().locator('button:has-text("Delete")').click();
    await page.click('.modal .confirm-yes');
    await page.waitForFunction(() => document.querySelectorAll('#call-logs-page tbody tr').length === 9);
    const { logs } = (await api('GET', '/api/call-logs/?limit=100')).body;
    assert.equal(logs.length, 59);
    assert.equal(logs.some((l) => String(l.id) === firstOlder), false);
  });
});

describe('dial plan and mailboxes', () => {
  test('the totals and contexts of the dial plan; mailbox cards', async () => {
    const plan = (await api('GET', '/api/dialplan')).body;
    const boxes = (await api('GET', '/api/voicemail')).body.mailboxes;
    await signedIn();
    await open('dialplan');
    assert.equal(await text('#dialplan-contexts'), String(plan.totals.contexts));
    assert.equal(await text('#dialplan-extensions'), String(plan.totals.extensions));
    assert.equal(await text('#dialplan-priorities'), String(plan.totals.priorities));
    assert.equal(await page.locator('#dialplan-page .dialplan-context').count(), plan.contexts.length);
    assert.equal(await page.locator('#dialplan-page .dialplan-context tbody tr').count(), plan.totals.priorities);
    await open('voicemail');
    assert.ok(boxes.length > 0);
    assert.equal(await page.locator('#voicemail-page .voicemail-card').count(), boxes.length);
    assert.match(await page.locator('#voicemail-page .voicemail-card').first().textContent(), new RegExp(`${boxes[0].mailbox}@${boxes[0].context}`));
  });
});

describe('a user account', () => {
  test('sees the lists and no button that changes anything', async () => {
    await api('POST', '/api/extensions/', { extension: '401', name: 'Read only' });
    await api('POST', '/api/trunks/', { name: 'ro-trunk', host: 'h', username: 'u', secret: 's', context: 'c' });
    await api('POST', '/api/calls/originate', { extension: '105', destination: '600' });
    const created = await api('POST', '/api/users/',
      { username: 'viewer', password: 'viewer-pass-e2e', role: 'user', full_name: 'Viewer' });
    assert.equal(created.status, 201, JSON.stringify(created.body));
    await page.goto(`${server.base}/`);
    await page.locator('#login-screen:not(.hidden)').waitFor();
    await page.fill('#username', 'viewer');
    await page.fill('#password', 'viewer-pass-e2e');
    await page.click('.login-btn');
    await page.locator('#main-app:not(.hidden)').waitFor();
    for (const view of ['extensions', 'trunks', 'live-calls', 'call-logs']) {
      await open(view);
      const labels = await page.locator(`#${view}-page button`).allInnerTexts();
      for (const forbidden of ['Add', 'Edit', 'Delete', 'Hangup']) {
        assert.ok(!labels.some((l) => l.includes(forbidden)), `${view} shows "${forbidden}": ${labels}`);
      }
      assert.ok(await page.locator(`#${view}-page tbody tr, #${view}-page .empty-state`).count() > 0);
    }
    assert.ok(await row('extensions', '401').count());
    for (const c of (await api('GET', '/api/calls/active')).body.calls || []) await api('POST', `/api/calls/${c.uniqueid}/hangup`);
  });
});

describe('without Asterisk', () => {
  test('the views say the link is down instead of waiting', async () => {
    const lone = await Server.start();
    try {
      await signedIn(lone);
      assert.equal(await text('#asterisk-status'), 'Not connected');
      for (const view of ['live-calls', 'dialplan', 'voicemail']) {
        await open(view);
        assert.equal(await text(`#${view}-page .empty-state h3`), 'Asterisk is not connected');
      }
      await api('POST', '/api/extensions/', { extension: '501', name: 'Offline' }, lone);
      await open('extensions');
      assert.match(await row('extensions', '501').textContent(), /Unknown/);
      assert.match(await text('#extensions-page .live-note'), /Asterisk is not connected/);
    } finally {
      await lone.stop();
    }
  });
});
