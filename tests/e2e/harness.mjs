// Starts the real binary on loopback over HTTPS with a temporary certificate and
// database, and Debian's Chromium through playwright-core. Nothing is downloaded.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
export const ADMIN_PASSWORD = 'admin-e2e-pw';
const JWT_SECRET = 'e2e-test-secret';

export function binary() {
  const bin = process.env.TELLOVARIX_BIN || path.join(ROOT, 'build', 'tellovarix');
  if (!fs.existsSync(bin)) throw new Error(`server binary not found at ${bin}; set TELLOVARIX_BIN`);
  return bin;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitListening(port, proc, stderr, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (proc.exitCode !== null) throw new Error(`server exited ${proc.exitCode}:\n${stderr()}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`server did not listen:\n${stderr()}`);
}

// The scripted Asterisk (tests/ami_peer) on a free loopback port, answering the live
// set of recorded exchanges: endpoints with a registered phone (105), contacts, a
// trunk registration, mailboxes, the dial plan, and every Originate with the recorded
// call whose Hangup ends it.
const TRANSCRIPTS = path.join(ROOT, 'tests', 'ami_peer', 'transcripts');
const LIVE_SET = ['pjsipshowendpoint_registered', 'pjsipshowendpoints_realtime', 'pjsipshowcontacts',
  'pjsipshowregistrationsoutbound', 'voicemailuserslist', 'showdialplan', 'showdialplan_all'];

export class AmiPeer {
  static async start(...extra) {
    const bin = process.env.AMI_PEER_BIN || path.join(ROOT, 'build', 'tests', 'ami_peer', 'ami_peer');
    if (!fs.existsSync(bin)) throw new Error(`ami_peer not found at ${bin}; set AMI_PEER_BIN`);
    const args = ['--port', '0'];
    for (const name of LIVE_SET) args.push('--answer', path.join(TRANSCRIPTS, `${name}.txt`));
    args.push('--answer-any', path.join(TRANSCRIPTS, 'events_call.txt'), ...extra);
    const p = new AmiPeer();
    p.proc = spawn(bin, args, { stdio: ['ignore', 'pipe', 'ignore'] });
    p.output = '';
    p.port = await new Promise((resolve, reject) => {
      p.proc.stdout.on('data', (d) => {
        p.output += d;
        const m = /ami_peer listening on 127\.0\.0\.1:(\d+)/.exec(p.output);
        if (m) resolve(m[1]);
      });
      p.proc.once('exit', (code) => reject(new Error(`ami_peer exited ${code}`)));
    });
    return p;
  }

  env() {
    return { ASTERISK_HOST: '127.0.0.1', ASTERISK_PORT: this.port,
      ASTERISK_USER: 'tellovaami', ASTERISK_PASS: 'tellova-secret-5038' };
  }

  async stop() {
    if (this.proc.exitCode === null) {
      const exited = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGTERM');
      await exited;
    }
  }
}

export class Server {
  static async start(extraEnv = {}) {
    const s = new Server();
    s.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tellovarix-e2e-'));
    s.port = await freePort();
    const cert = path.join(s.dir, 'server.crt');
    const key = path.join(s.dir, 'server.key');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
      '-nodes', '-days', '2', '-subj', '/CN=localhost',
      '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', key, '-out', cert],
    { stdio: 'ignore' });
    let err = '';
    s.proc = spawn(binary(), [], {
      cwd: s.dir,
      env: {
        PATH: process.env.PATH || '/usr/bin:/bin',
        TZ: 'UTC',
        PORT: String(s.port),
        SSL_CERT: cert,
        SSL_KEY: key,
        DB_PATH: path.join(s.dir, 'data', 'tellovarix.db'),
        ADMIN_PASSWORD,
        JWT_SECRET,
        ...extraEnv,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    s.proc.stderr.on('data', (d) => { err += d; });
    await waitListening(s.port, s.proc, () => err);
    s.base = `https://127.0.0.1:${s.port}`;
    return s;
  }

  async stop() {
    if (this.proc.exitCode === null) {
      const exited = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGTERM');
      await exited;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // A token signed with the server's secret, for tokens the browser could not get by
  // signing in (already expired).
  token({ expiresIn = 3600, username = 'admin', userId = 1, role = 'admin' } = {}) {
    const now = Math.floor(Date.now() / 1000);
    const b64 = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
    const body = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({
      user_id: userId, username, role, exp: now + expiresIn, iat: now - 10,
    })}`;
    const sig = execFileSync('openssl', ['dgst', '-sha256', '-hmac', JWT_SECRET, '-binary'],
      { input: body });
    return `${body}.${Buffer.from(sig).toString('base64url')}`;
  }
}

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
  '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// One browser per suite; playwright gives each launch a fresh temporary profile, and
// each test takes a new context (its own storage, cache and cookies).
export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

export function newContext(browser, viewport = { width: 1300, height: 900 }) {
  return browser.newContext({ ignoreHTTPSErrors: true, viewport });
}

// Every page gets a recorder of policy violations and script errors; tests assert
// both lists stay empty.
export async function watchPage(page) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`Refused to load: CSP violation ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return problems;
}

export async function signIn(page, base, { remember = false, password = ADMIN_PASSWORD } = {}) {
  await page.goto(`${base}/`);
  await page.locator('#login-screen:not(.hidden)').waitFor();
  await page.fill('#username', 'admin');
  await page.fill('#password', password);
  if (remember) await page.check('#remember-me');
  await page.click('.login-btn');
}
