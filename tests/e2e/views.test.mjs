// The console's views in a real browser against the real binary and the scripted
// Asterisk (tests/ami_peer): the Overview's figures and live events, extensions and
// trunks through their dialogs, live calls and Hangup, call history pages, the dial
// plan and mailboxes, what a `user` account sees, and the views with the link down.
// Every test also asserts the page ran without a policy violation or script error.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { matchItems, searchItems } from '../../assets/js/search.js';
import { curlCommand, operations } from '../../assets/js/views/api-docs.js';
import { formatFileSize } from '../../assets/js/views/backup.js';
import { formatDuration } from '../../assets/js/views/common.js';
import { formatUptime } from '../../assets/js/views/dashboard.js';
import { axisStep, summarize, trend } from '../../assets/js/views/statistics.js';
import { compareVersions, parseReleases, RELEASES_URL } from '../../assets/js/views/updates.js';
import { nextDelay, parseEvents } from '../../assets/js/live.js';
import { AmiPeer, launchBrowser, newContext, ROOT, Server, signIn, watchPage } from './harness.mjs';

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

async function signedInAs(username, password) {
  await page.goto(`${server.base}/`);
  await page.locator('#login-screen:not(.hidden)').waitFor();
  await page.fill('#username', username);
  await page.fill('#password', password);
  await page.click('.login-btn');
  await page.locator('#main-app:not(.hidden)').waitFor();
}

async function login(username, password) {
  const r = await context.request.post(`${server.base}/api/auth/login`, { data: { username, password } });
  return { status: r.status(), body: await r.json() };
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

  test('statistics: totals, trends and the chart\'s axis step', () => {
    const day = (answered, missed, avg, total = answered + missed) => ({ answered, missed, avg_duration: avg, total });
    assert.deepEqual(summarize([day(2, 1, 90), day(1, 0, 30), day(0, 3, 0, 4)]), { answered: 3, missed: 4, total: 8, avg: 70 });
    assert.deepEqual(summarize([]), { answered: 0, missed: 0, total: 0, avg: 0 });
    for (const [now, before, text, dir] of [
      [3, 1, '+200%', 'up'], [1, 2, '-50%', 'down'], [0, 0, 'no change', ''], [5, 0, 'none before', 'up'],
      [0, 4, '-100%', 'down'], [100, 100, 'no change', ''], [1000, 999, 'no change', ''], [2, 3, '-33%', 'down'],
    ]) {
      assert.deepEqual(trend(now, before), { text, dir }, `${now} after ${before}`);
    }
    for (const [max, step] of [[1, 1], [4, 1], [5, 2], [9, 5], [20, 5], [21, 10], [100, 50], [1234, 500]]) {
      assert.equal(axisStep(max), step, `axis of ${max}`);
    }
  });

  test('file sizes', () => {
    for (const [bytes, shown] of [
      [0, '0 Bytes'], [1, '1 Bytes'], [1023, '1023 Bytes'], [1024, '1 KB'], [1536, '1.5 KB'], [1048576, '1 MB'],
      [1073741824, '1 GB'], [1234567, '1.18 MB'], [1099511627776, '1 TB'], [-3, '0 Bytes'], [null, '0 Bytes'],
    ]) {
      assert.equal(formatFileSize(bytes), shown, `${bytes} bytes`);
    }
  });

  test('version order and the release listing', () => {
    for (const [a, b, order] of [
      ['1.0.10', '1.0.9', 1], ['1.0.9', '1.0.10', -1], ['1.1', '1.1.0', 0], ['1.1.0', '1.1', 0],
      ['2.0.0', '1.99.99', 1], ['1.1.0', '1.1.0', 0], ['1.1.1', '1.1.0', 1], ['0.9', '1', -1],
    ]) {
      assert.equal(compareVersions(a, b), order, `${a} against ${b}`);
    }
    for (const [listing, versions] of [
      ['tellovarix_1.0.9_amd64.deb tellovarix_1.0.10_amd64.deb', ['1.0.10', '1.0.9']],
      // Named twice (link and text), and in both package forms: each version once.
      ['<a href="tellovarix_1.2.0_amd64.deb">tellovarix_1.2.0_amd64.deb</a> tellovarix-1.2.0.tar.gz tellovarix-1.1.0.tar.gz', ['1.2.0', '1.1.0']],
      ['tellovarix_1.2_amd64.deb other-1.3.0.tar.gz tellovarix-1.3.0.zip', []],
      ['', []],
    ]) {
      assert.deepEqual(parseReleases(listing), versions, listing);
    }
  });

  test('search matches, prefixes first, and the documentation covers every route', () => {
    const items = searchItems({
      titles: { trunks: 'SIP Trunks', 'call-logs': 'Call Logs' },
      extensions: [{ extension: '105', name: 'Lab' }, { extension: '210', name: 'Reception 105' }],
      trunks: [{ name: 'carrier', host: 'sip.example.net', username: 'acct' }],
      users: [{ username: 'viewer', full_name: 'Night Viewer', email: 'v@example.net' }],
    });
    for (const [query, labels] of [
      ['105', ['Extension 105', 'Extension 210']],
      ['  LAB ', ['Extension 105']],
      ['example', ['Trunk carrier', 'User viewer']],
      ['trunk', ['SIP Trunks']],
      ['night', ['User viewer']],
      ['zzz', []],
      ['', []],
    ]) {
      assert.deepEqual(matchItems(items, query).map((i) => i.label), labels, query);
    }
    const doc = JSON.parse(fs.readFileSync(path.join(ROOT, 'docs', 'openapi.json'), 'utf8'));
    const ops = operations(doc);
    const routes = Object.values(doc.paths).flatMap((item) => Object.keys(item).filter((m) => ['get', 'post', 'put', 'delete'].includes(m)));
    assert.equal(ops.length, routes.length);
    assert.ok(ops.every((o) => o.section), 'every route has a section');
    const put = doc.paths['/api/extensions/{id}'].put;
    assert.equal(curlCommand('https://pbx:8443', 'put', '/api/extensions/{id}', put),
      "curl -sS -X PUT 'https://pbx:8443/api/extensions/1' \\\n  -H \"Authorization: Bearer $TOKEN\" \\\n"
      + "  -H 'Content-Type: application/json' \\\n  -d '{\"name\":\"Reception\",\"is_active\":false}'");
    assert.equal(curlCommand('https://pbx', 'get', '/health', doc.paths['/health'].get), "curl -sS 'https://pbx/health'");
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

  test('offline mode: the hero says the server is unreachable until it answers again', async () => {
    await page.route('**/api/system/stats', (route) => route.abort());
    await signedIn();
    await page.locator('#system-status.offline').waitFor();
    assert.match(await text('#system-status-text'), /^Server unreachable/);
    await page.unroute('**/api/system/stats');
    await page.click('.menu-item[data-page="dashboard"]');
    await page.locator('#system-status.online').waitFor();
    assert.equal(await text('#system-status-text'), 'System Online');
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
    // Newer steps back to the first page by its own key.
    await page.click('#call-logs-page .pager button:has-text("Newer")');
    await page.waitForFunction(() => document.querySelectorAll('#call-logs-page tbody tr').length === 50);
    assert.match(await text('#call-logs-page .pager'), /Records 1–50/);
  });

  test('call history filters by number, disposition and dates, and exports what it shows', async () => {
    const values = [];
    for (let i = 1; i <= 12; i += 1) {
      const start = new Date(Date.UTC(2026, 10, i, 9, 30, 0)).toISOString().replace('.000', '');
      values.push(`('f${i}','77${String(i).padStart(2, '0')}','=cmd|x',${i},'${i % 3 ? 'ANSWERED' : 'BUSY'}','${start}','${start}')`);
    }
    execFileSync('sqlite3', [path.join(server.dir, 'data', 'tellovarix.db'),
      `INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, start_time, end_time) VALUES ${values.join(',')};`]);
    await signedIn();
    await open('call-logs');
    const shownRows = () => page.locator('#call-logs-page tbody tr').count();
    const apply = async (fields) => {
      for (const [name, value] of Object.entries(fields)) {
        if (name === 'disposition') await page.selectOption('#call-logs-page select[name="disposition"]', value);
        else await page.fill(`#call-logs-page input[name="${name}"]`, value);
      }
      const answer = page.waitForResponse((r) => r.url().includes('/api/call-logs/?'));
      await page.click('#call-logs-page button:has-text("Apply")');
      await (await answer).finished();
      await page.waitForTimeout(200);
    };
    for (const [fields, count] of [
      [{ q: '77' }, 12],
      [{ q: '771' }, 3], // 7710, 7711, 7712
      [{ q: '77', disposition: 'BUSY' }, 4],
      [{ q: '77', disposition: '', from: '2026-11-03', to: '2026-11-05' }, 3],
      [{ q: '77', from: '2026-11-05', to: '2026-11-05' }, 1],
    ]) {
      await apply(fields);
      assert.equal(await shownRows(), count, JSON.stringify(fields));
    }
    await apply({ q: '99999' });
    assert.equal(await text('#call-logs-page .empty-state h3'), 'No calls match these filters');
    await apply({ q: '77', from: '', to: '', disposition: 'BUSY' });
    // Export saves the filtered records through the server's CSV route, the token in the header.
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('#call-logs-page .page-actions button:has-text("Export")'),
    ]);
    assert.equal(download.suggestedFilename(), 'call-logs.csv');
    const saved = fs.readFileSync(await download.path(), 'utf8');
    const r = await context.request.get(`${server.base}/api/call-logs/export.csv?q=77&disposition=BUSY`,
      { headers: { Authorization: `Bearer ${server.token()}` } });
    assert.equal(saved, await r.text());
    assert.equal(saved.trim().split('\r\n').length, 1 + 4);
    await page.click('#call-logs-page button:has-text("Clear")');
    await page.waitForFunction(() => document.querySelector('#call-logs-page input[name="q"]').value === '');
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
    for (const [view, visible] of [['users', false], ['audit', false], ['updates', false], ['extensions', true], ['api-docs', true]]) {
      assert.equal(await page.isVisible(`.menu-item[data-page="${view}"]`), visible, `side-bar entry ${view}`);
    }
    for (const view of ['extensions', 'trunks', 'live-calls', 'call-logs']) {
      await open(view);
      const labels = await page.locator(`#${view}-page button`).allInnerTexts();
      for (const forbidden of ['Add', 'Edit', 'Delete', 'Hangup']) {
        assert.ok(!labels.some((l) => l.includes(forbidden)), `${view} shows "${forbidden}": ${labels}`);
      }
      assert.ok(await page.locator(`#${view}-page tbody tr, #${view}-page .empty-state`).count() > 0);
    }
    assert.ok(await row('extensions', '401').count());
    // Settings read, never changed: every field locked and no Save.
    await open('settings');
    await page.locator('#settings-page .setting').first().waitFor();
    assert.ok(await page.locator('#settings-page .setting input, #settings-page .setting textarea').evaluateAll((xs) => xs.every((x) => x.disabled)));
    assert.equal(await page.locator('#settings-page button:has-text("Save")').count(), 0);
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

describe('accounts', () => {
  test('users: add, edit, deactivate, activate, set a password, delete; the last administrator stays', async () => {
    await signedIn();
    await open('users');
    await page.click('#users-page .page-actions button:has-text("Add User")');
    await page.fill('#field-username', 'e2e-op');
    await page.fill('#field-full_name', 'Night <b>Operator</b>');
    await page.fill('#field-email', 'op@example.net');
    await page.selectOption('#field-role', 'user');
    await page.fill('#field-password', 'e2e-op-pass-1');
    await page.click('.modal button[type="submit"]');
    await row('users', 'e2e-op').waitFor();
    assert.equal(await row('users', 'e2e-op').locator('b').count(), 0, 'names show as text');
    const user = () => api('GET', '/api/users/').then((r) => r.body.users.find((u) => u.username === 'e2e-op'));
    assert.deepEqual(await user().then((u) => [u.full_name, u.email, u.role, u.is_active]),
      ['Night <b>Operator</b>', 'op@example.net', 'user', true]);
    assert.equal((await login('e2e-op', 'e2e-op-pass-1')).status, 200);

    await row('users', 'e2e-op').locator('button:has-text("Edit")').click();
    assert.equal(await page.inputValue('#field-role'), 'user');
    await page.fill('#field-full_name', 'Day Operator');
    await page.selectOption('#field-role', 'admin');
    await page.click('.modal button[type="submit"]');
    await page.locator('.notification-success:has-text("User e2e-op saved")').waitFor();
    assert.deepEqual(await user().then((u) => [u.full_name, u.role]), ['Day Operator', 'admin']);

    await row('users', 'e2e-op').locator('button:has-text("Deactivate")').click();
    await row('users', 'e2e-op').filter({ hasText: 'Deactivated' }).waitFor();
    assert.equal(await user().then((u) => u.is_active), false);
    assert.notEqual((await login('e2e-op', 'e2e-op-pass-1')).status, 200, 'a deactivated account cannot sign in');
    await row('users', 'e2e-op').locator('button:has-text("Activate")').click();
    await row('users', 'e2e-op').locator('button:has-text("Deactivate")').waitFor();

    await row('users', 'e2e-op').locator('button:has-text("Password")').click();
    await page.fill('#field-password', 'e2e-op-pass-2');
    await page.click('.modal button[type="submit"]');
    await page.locator('.notification-success:has-text("Password of e2e-op set")').waitFor();
    assert.equal((await login('e2e-op', 'e2e-op-pass-2')).status, 200);

    await row('users', 'e2e-op').locator('button:has-text("Delete")').click();
    await page.click('.modal .confirm-yes');
    await row('users', 'e2e-op').waitFor({ state: 'detached' });
    assert.equal(await user(), undefined);

    // Now the only administrator: the server refuses, and says why.
    assert.equal(await row('users', 'admin').locator('button:has-text("Delete")').count(), 0, 'no delete of oneself');
    await row('users', 'admin').locator('button:has-text("Deactivate")').click();
    await page.locator('.notification-error:has-text("last active administrator")').waitFor();
    assert.equal((await api('GET', '/api/users/')).body.users.find((u) => u.username === 'admin').is_active, true);
  });

  test('audit trail: filters, and pages by the server\'s key', async () => {
    const values = [];
    for (let i = 1; i <= 60; i += 1) values.push(`(1,'e2e-page','calls',${i},'2026-12-01 08:00:00')`);
    execFileSync('sqlite3', [path.join(server.dir, 'data', 'tellovarix.db'),
      `INSERT INTO audit_logs (user_id, action, table_name, record_id, created_at) VALUES ${values.join(',')};`]);
    await api('POST', '/api/extensions/', { extension: '611', name: 'Audited' });
    await signedIn();
    await open('audit');
    await page.fill('#audit-page input[name="action"]', 'create');
    await page.fill('#audit-page input[name="table"]', 'extensions');
    await page.click('#audit-page button:has-text("Apply")');
    await page.waitForFunction(() => [...document.querySelectorAll('#audit-page tbody tr')].every((r) => /create/.test(r.textContent)));
    const rows = await page.locator('#audit-page tbody tr').allInnerTexts();
    assert.ok(rows.length > 0 && rows.every((r) => /create[\s\S]*extensions/.test(r)), rows.join('\n'));
    await page.locator('#audit-page tbody tr').first().locator('button:has-text("Details")').click();
    assert.match(await text('.modal .audit-details'), /"extension": "611"/);
    assert.match(await text('.modal .audit-details'), /"secret": "\[redacted\]"/);
    await page.click('.modal .modal-close');

    await page.fill('#audit-page input[name="action"]', 'e2e-page');
    await page.fill('#audit-page input[name="table"]', '');
    await page.click('#audit-page button:has-text("Apply")');
    const count = () => page.locator('#audit-page tbody tr').count();
    await page.waitForFunction(() => document.querySelectorAll('#audit-page tbody tr').length === 50);
    assert.equal(await page.locator('#audit-page tbody tr').first().getAttribute('data-key') !== null, true);
    const firstPage = await page.locator('#audit-page tbody tr td:nth-child(5)').allInnerTexts();
    assert.deepEqual(firstPage.slice(0, 2), ['60', '59'], 'newest first');
    await page.click('#audit-page .pager button:has-text("Older")');
    await page.waitForFunction(() => document.querySelectorAll('#audit-page tbody tr').length === 10);
    assert.equal(await page.locator('#audit-page .pager button:has-text("Older")').count(), 0);
    assert.equal(await page.inputValue('#audit-page input[name="action"]'), 'e2e-page', 'the filter stays');
    await page.click('#audit-page .pager button:has-text("Newer")');
    await page.waitForFunction(() => document.querySelectorAll('#audit-page tbody tr').length === 50);
    assert.equal(await count(), 50);
  });

  test('change password from the user menu: refused with the wrong one, then the session goes on', async () => {
    assert.equal((await api('POST', '/api/users/', { username: 'e2e-pw', password: 'e2e-pw-pass-1', role: 'user' })).status, 201);
    await signedInAs('e2e-pw', 'e2e-pw-pass-1');
    const oldToken = await page.evaluate(() => sessionStorage.getItem('tellova_token'));
    await page.click('#user-menu');
    await page.click('#change-password');
    await page.fill('#field-current_password', 'not-my-password');
    await page.fill('#field-new_password', 'e2e-pw-pass-2');
    await page.fill('#field-repeat', 'e2e-pw-pass-2');
    await page.click('.modal button[type="submit"]');
    await page.locator('.modal .login-error:has-text("Current password is incorrect")').waitFor();
    await page.fill('#field-current_password', 'e2e-pw-pass-1');
    await page.fill('#field-repeat', 'e2e-pw-pass-3');
    await page.click('.modal button[type="submit"]');
    await page.locator('.modal .login-error:has-text("differ")').waitFor();
    await page.fill('#field-repeat', 'e2e-pw-pass-2');
    await page.click('.modal button[type="submit"]');
    await page.locator('.notification-success:has-text("Password changed")').waitFor();
    assert.equal(await page.locator('.modal').count(), 0);
    const newToken = await page.evaluate(() => sessionStorage.getItem('tellova_token'));
    assert.notEqual(newToken, oldToken);
    const me = async (token) => (await context.request.get(`${server.base}/api/auth/me`, { headers: { Authorization: `Bearer ${token}` } })).status();
    assert.equal(await me(oldToken), 401, 'the old token stops working');
    assert.equal(await me(newToken), 200);
    // A reload keeps the session with the stored new token.
    await page.reload();
    await page.locator('#main-app:not(.hidden)').waitFor();
    assert.equal(await text('#user-name'), 'e2e-pw');
    assert.equal((await login('e2e-pw', 'e2e-pw-pass-2')).status, 200);
  });
});

describe('updates', () => {
  test('the release listing decides the card; a failed check shows why and Check Again redoes it', async () => {
    const { version } = (await api('GET', '/api/system/version')).body;
    const [major, minor, patch] = version.split('.').map(Number);
    const newer = `${major}.${minor}.${patch + 1}`;
    let listing = null;
    await page.route(`${RELEASES_URL}**`, (route) => (listing === null ? route.abort()
      : route.fulfill({ status: listing.status || 200, contentType: 'text/html', body: listing.body || '' })));
    await signedIn();
    for (const [served, heading, detail] of [
      [null, 'Update Check Failed', /could not be reached/],
      [{ status: 404 }, 'Update Check Failed', /answered 404/],
      [{ body: '<html>no packages here</html>' }, 'Update Check Failed', /names no release/],
      [{ body: `tellovarix_${version}_amd64.deb tellovarix_1.0.0_amd64.deb` }, "You're Up to Date!", new RegExp(`v${version}`)],
      [{ body: `<a href="tellovarix_${newer}_amd64.deb">tellovarix_${newer}_amd64.deb</a> tellovarix_${version}_amd64.deb` },
        'Update Available!', new RegExp(`sha256sum -c tellovarix_${newer.replace(/\./g, '\\.')}_amd64\\.deb\\.sha256`)],
    ]) {
      listing = served;
      if (await page.locator('#updates-page.active').count()) await page.click('#updates-page button:has-text("Check Again")');
      else await open('updates');
      await page.locator('#updates-page .update-card').filter({ hasText: detail }).waitFor();
      assert.equal(await text('#updates-page .update-card h3'), heading);
    }
    assert.equal(await page.locator('#updates-page .version-item').count(), 2);
    assert.match(await text('#updates-page .version-item.current'), /Running/);
    // The commands are a download, a checksum check and an install; never a pipe into a shell.
    const commands = await text('#updates-page pre');
    assert.equal(commands.includes('|'), false);
    assert.match(commands, /^curl -fLO .*\ncurl -fLO .*\.sha256\nsha256sum -c .*\nsudo apt install \.\//);
  });
});

describe('documentation and search', () => {
  test('API and CLI documentation: every route, sections switch and start again on re-entry; a recipe works', async () => {
    const doc = (await api('GET', '/api/openapi.json')).body;
    const routes = Object.values(doc.paths).flatMap((item) => Object.keys(item).filter((m) => ['get', 'post', 'put', 'delete'].includes(m)));
    await signedIn();
    await open('api-docs');
    const seen = [];
    for (const item of await page.locator('#api-docs-page .docs-nav-item').all()) {
      await item.click();
      for (const e of await page.locator('#api-docs-page .endpoint').all()) {
        const method = await e.locator('.method').textContent();
        assert.equal(await e.locator('.method').getAttribute('class'), `method ${method.toLowerCase()}`);
        seen.push(`${method} ${await e.locator('.path').textContent()}`);
      }
    }
    assert.equal(seen.length, routes.length, seen.join('\n'));
    assert.equal(new Set(seen).size, seen.length);
    await page.click('#api-docs-page .docs-nav-item[data-section="events"]');
    assert.equal(await text('#api-docs-page .docs-content h2'), 'Live Events');
    // The example command of a route, run against this server, answers as documented.
    const example = await page.evaluate(() => {
      document.querySelector('#api-docs-page .docs-nav-item[data-section="system"]').click();
      const row = [...document.querySelectorAll('#api-docs-page .endpoint')].find((e) => e.textContent === 'GET/api/system/version');
      let node = row.nextElementSibling;
      while (!node.matches('.code-block.bash')) node = node.nextElementSibling;
      return node.textContent;
    });
    const out = execFileSync('bash', ['-c', example], {
      env: { PATH: process.env.PATH, TOKEN: server.token(), CURL_CA_BUNDLE: path.join(server.dir, 'server.crt') },
    });
    assert.deepEqual(JSON.parse(out), (await api('GET', '/api/system/version')).body);
    await open('dialplan');
    await open('api-docs');
    await page.locator('#api-docs-page .docs-nav-item.active[data-section="authentication"]').waitFor();
    assert.equal(await text('#api-docs-page .docs-content h2'), 'Authentication');

    await open('cli-docs');
    assert.equal(await text('#cli-docs-page .docs-content h2'), 'CLI Installation & Setup');
    await page.click('#cli-docs-page .docs-nav-item[data-section="backup"]');
    assert.equal(await text('#cli-docs-page .docs-content h2'), 'Backup & Restore');
    await open('api-docs');
    await open('cli-docs');
    assert.equal(await text('#cli-docs-page .docs-content h2'), 'CLI Installation & Setup');
  });

  test('the search box finds an extension by name and opens it in its view', async () => {
    await api('POST', '/api/extensions/', { extension: '733', name: 'Warehouse phone' });
    await signedIn();
    await page.fill('#global-search', 'wareh');
    await page.locator('#search-results .search-result:has-text("Extension 733")').click();
    await page.locator('#extensions-page.active').waitFor();
    await page.locator('#extensions-page tr.highlight[data-key="733"]').waitFor();
    await page.fill('#global-search', 'no such thing');
    await page.locator('#search-results .search-note:has-text("Nothing matches")').waitFor();
    // A number also offers the call history filtered by it.
    await page.fill('#global-search', '733');
    await page.locator('#search-results .search-result:has-text("Calls with 733")').click();
    await page.locator('#call-logs-page.active').waitFor();
    await page.waitForFunction(() => document.querySelector('#call-logs-page input[name="q"]')?.value === '733');
  });
});

describe('statistics', () => {
  test('answered, missed and average against the period before, and calls per day', async () => {
    const lone = await Server.start();
    try {
      const rows = [
        // [days ago, duration, disposition]
        [0, 60, 'ANSWERED'], [0, 120, 'ANSWERED'], [1, 180, 'ANSWERED'], [2, 0, 'NO ANSWER'],
        [8, 30, 'ANSWERED'], [9, 0, 'BUSY'], [9, 0, 'NO ANSWER'], [9, 0, 'FAILED'],
      ].map(([ago, d, disp], i) => `('s${i}','100','200',${d},'${disp}',strftime('%Y-%m-%dT10:00:00Z','now','-${ago} days'),NULL)`);
      execFileSync('sqlite3', [path.join(lone.dir, 'data', 'tellovarix.db'),
        `INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, start_time, end_time) VALUES ${rows.join(',')};`]);
      await signedIn(lone);
      await open('statistics');
      const widgets = async () => page.locator('#statistics-page .statistics-widget').evaluateAll((ws) => ws.map((w) => [
        w.querySelector('.value').textContent, w.querySelector('.trend').textContent, w.querySelector('.trend').className]));
      // The last 30 days hold everything; nothing before them.
      assert.deepEqual(await widgets(), [
        ['4', 'none before vs the 30 days before', 'trend up'],
        ['3', 'none before vs the 30 days before', 'trend down'],
        ['1m 38s', 'none before vs the 30 days before', 'trend up'],
      ]);
      assert.equal(await page.locator('#statistics-page .chart-day').count(), 30);
      assert.equal(await text('#statistics-page .chart-legend'), 'AnsweredMissed8 calls in all');
      await page.selectOption('#statistics-page .period-select', '7');
      await page.waitForFunction(() => document.querySelectorAll('#statistics-page .chart-day').length === 7);
      // Last 7 days: 3 answered (60, 120, 180 s), 1 missed; the 7 before: 1 answered (30 s), 2 missed.
      assert.deepEqual(await widgets(), [
        ['3', '+200% vs the 7 days before', 'trend up'],
        ['1', '-50% vs the 7 days before', 'trend up'],
        ['2m 0s', '+300% vs the 7 days before', 'trend up'],
      ]);
      const today = new Date().toISOString().slice(0, 10);
      assert.equal(await page.locator(`#statistics-page .chart-day[data-date="${today}"] title`).textContent(),
        `${today}: 2 calls, 2 answered, 0 missed`);
    } finally {
      await lone.stop();
    }
  });
});

describe('settings, backups and logs', () => {
  test('settings: generated from the answer, only changes sent, refusals shown, environment read-only', async () => {
    const before = (await api('GET', '/api/system/settings')).body;
    const numberKey = Object.keys(before).find((k) => before[k].type === 'number' && !before[k].read_only);
    const group = numberKey.split('.')[0];
    await signedIn();
    await open('settings');
    await page.click(`#settings-page .settings-nav-item[data-group="${group}"]`);
    await page.locator(`#settings-page .settings-nav-item.active[data-group="${group}"]`).waitFor();
    const field = `#settings-page [id="setting-${numberKey}"]`;
    await page.locator(field).waitFor();
    assert.equal(await page.inputValue(field), String(before[numberKey].value));
    const sent = [];
    page.on('request', (r) => { if (r.method() === 'PUT' && r.url().endsWith('/api/system/settings')) sent.push(JSON.parse(r.postData())); });
    await page.fill(field, '-5');
    await page.click('#settings-page button:has-text("Save Settings")');
    await page.locator('#settings-page .login-error:not(.hidden)').waitFor();
    assert.match(await text('#settings-page .login-error'), new RegExp(numberKey.replace('.', '\\.')));
    const next = before[numberKey].value + 1;
    await page.fill(field, String(next));
    await page.click('#settings-page button:has-text("Save Settings")');
    await page.locator('.notification-success:has-text("Settings saved")').waitFor();
    assert.deepEqual(sent.at(-1), { [numberKey]: next }, 'only the changed value is sent');
    assert.equal((await api('GET', '/api/system/settings')).body[numberKey].value, next);
    await page.click('#settings-page .settings-nav-item[data-group="environment"]');
    // The group is drawn anew once its answer is in; the entry is active from then on.
    await page.locator('#settings-page .settings-nav-item.active[data-group="environment"]').waitFor();
    assert.ok(await page.locator('#settings-page .setting').count() > 0);
    assert.ok(await page.locator('#settings-page .setting input').evaluateAll((xs) => xs.every((x) => x.disabled)));
    assert.equal(await page.locator('#settings-page button:has-text("Save Settings")').count(), 0);
    assert.equal((await api('PUT', '/api/system/settings', { [numberKey]: before[numberKey].value })).status, 200);
  });

  test('backups: create, download, restore after typing the name, delete', async () => {
    await api('POST', '/api/extensions/', { extension: '811', name: 'Kept by the backup' });
    await signedIn();
    await open('backup');
    const listed = () => page.locator('#backup-page tbody tr').count();
    const start = await page.locator('#backup-page tbody tr').count();
    await page.check('#include-logs');
    await page.click('#backup-page button:has-text("Create Backup")');
    await page.locator('.notification-success:has-text("created")').waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('#backup-page tbody tr').length === n + 1, start);
    const { backups } = (await api('GET', '/api/system/backups')).body;
    const name = backups[0].filename;
    assert.match(await row('backup', name).textContent(), /(KB|MB|Bytes)/);

    const [download] = await Promise.all([page.waitForEvent('download'), row('backup', name).locator('button:has-text("Download")').click()]);
    assert.equal(download.suggestedFilename(), name);
    const r = await context.request.get(`${server.base}/api/system/backups/${encodeURIComponent(name)}/download`,
      { headers: { Authorization: `Bearer ${server.token()}` } });
    assert.deepEqual(fs.readFileSync(await download.path()), await r.body());

    const gone = (await api('GET', '/api/extensions/')).body.extensions.find((e) => e.extension === '811');
    await api('DELETE', `/api/extensions/${gone.id}`);
    await row('backup', name).locator('button:has-text("Restore")').click();
    assert.equal(await page.isDisabled('.modal .confirm-yes'), true);
    await page.fill('#restore-confirm', name.slice(0, -1));
    assert.equal(await page.isDisabled('.modal .confirm-yes'), true, 'a wrong name keeps it locked');
    await page.fill('#restore-confirm', name);
    await page.click('.modal .confirm-yes');
    await page.locator('.notification-success:has-text("restored")').waitFor();
    assert.ok((await api('GET', '/api/extensions/')).body.extensions.some((e) => e.extension === '811'), 'the deleted extension is back');
    // The safety backup of the state before the restore is listed too.
    await page.waitForFunction((n) => document.querySelectorAll('#backup-page tbody tr').length >= n + 2, start);

    await row('backup', name).locator('button:has-text("Delete")').click();
    await page.click('.modal .confirm-yes');
    await row('backup', name).waitFor({ state: 'detached' });
    assert.equal((await api('GET', '/api/system/backups')).body.backups.some((b) => b.filename === name), false);
    assert.ok(await listed() >= 1);
  });

  test('logs: each type, refresh and download', async () => {
    await signedIn();
    await open('logs');
    await page.waitForFunction(() => /line/.test(document.querySelector('#logs-page .log-status').textContent));
    assert.notEqual(await text('#log-content'), '');
    for (const type of ['error', 'system', 'application']) {
      await page.selectOption('#log-type', type);
      const answer = page.waitForResponse((r) => r.url().includes(`/api/system/logs?type=${type}`));
      await page.click('#logs-page button:has-text("Refresh")');
      const lines = (await (await answer).json()).lines;
      await page.waitForFunction((n) => document.querySelector('#logs-page .log-status').textContent.startsWith(`${n} line`), lines.length);
    }
    // The request log holds this page's own requests.
    await page.selectOption('#log-type', 'system');
    await page.click('#logs-page button:has-text("Refresh")');
    await page.waitForFunction(() => document.getElementById('log-content').textContent.includes('/api/system/logs'));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#logs-page button:has-text("Download")')]);
    assert.equal(download.suggestedFilename(), 'system.log');
    assert.match(fs.readFileSync(await download.path(), 'utf8'), /\/api\/system\/logs/);
  });
});
