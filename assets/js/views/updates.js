// Update check: the running server's version against the releases named on the release
// listing (a page naming the packages, tellovarix_X.Y.Z_amd64.deb or
// tellovarix-X.Y.Z.tar.gz). The listing is read by the browser, so the server's
// Content-Security-Policy allows exactly this origin for reading; an unreachable or
// unreadable listing shows the failed card, never a spinner.
import { el, icon } from '../dom.js';
import { actions, button, problem, show } from './common.js';

export const RELEASES_URL = 'https://download.tellovarix.org/releases/';

export const key = 'updates';
export const title = 'System Updates';
export const adminOnly = true;

const SHOWN_VERSIONS = 5;

// 1 when a is newer than b, -1 when older, 0 when equal; a missing part counts as 0.
export function compareVersions(a, b) {
  const pa = String(a).split('.').map(Number);
  const pb = String(b).split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    const x = pa[i] || 0;
    const y = pb[i] || 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

// The versions the listing names, newest first, each once.
export function parseReleases(text) {
  const found = new Set();
  for (const m of String(text).matchAll(/tellovarix(?:-(\d+\.\d+\.\d+)\.tar\.gz|_(\d+\.\d+\.\d+)_amd64\.deb)/g)) {
    found.add(m[1] || m[2]);
  }
  return [...found].sort((a, b) => compareVersions(b, a));
}

export async function checkForUpdates(app) {
  const current = (await app.apiCall('/api/system/version')).version;
  let response;
  try {
    response = await fetch(RELEASES_URL, { cache: 'no-store', credentials: 'omit' });
  } catch (error) {
    throw new Error(`The release listing ${RELEASES_URL} could not be reached (${error.message})`);
  }
  if (!response.ok) throw new Error(`The release listing answered ${response.status} ${response.statusText}`);
  const versions = parseReleases(await response.text());
  if (!versions.length) throw new Error('The release listing names no release');
  return { current, versions, latest: versions[0], hasUpdate: compareVersions(versions[0], current) > 0 };
}

function installSteps(version) {
  const deb = `tellovarix_${version}_amd64.deb`;
  return [
    `curl -fLO ${RELEASES_URL}${deb}`,
    `curl -fLO ${RELEASES_URL}${deb}.sha256`,
    `sha256sum -c ${deb}.sha256`,
    `sudo apt install ./${deb}`,
  ].join('\n');
}

function card(kind, iconName, heading, ...content) {
  return el('div', { class: `update-card liquid-glass update-${kind}` },
    el('div', { class: `icon-liquid-glass large ${{ available: 'warning', current: 'success', error: 'danger' }[kind]}` }, icon(iconName)),
    el('div', { class: 'update-content' }, el('h3', {}, heading), ...content));
}

function render(app, info) {
  if (info.error) {
    return card('error', 'exclamation-triangle', 'Update Check Failed',
      el('p', {}, problem(info.error)),
      el('p', {}, 'Check that this browser can reach the release listing, then try again.'));
  }
  const commands = installSteps(info.latest);
  const main = info.hasUpdate
    ? card('available', 'download', 'Update Available!',
      el('p', {}, el('strong', {}, 'Running:'), ` v${info.current}  `, el('strong', {}, 'Latest:'), ` v${info.latest}`),
      el('div', { class: 'update-instructions' },
        el('h4', {}, 'How to Update'),
        el('p', {}, 'On the server, download the package and its checksum, check it, then install it. The upgrade restarts the service and keeps the data and settings.'),
        el('pre', { class: 'code-block bash' }, el('code', {}, commands)),
        el('button', {
          type: 'button', class: 'btn btn-sm btn-secondary copy-btn',
          onClick: async () => {
            try {
              await navigator.clipboard.writeText(commands);
              app.showNotification('Commands copied', 'success');
            } catch {
              app.showNotification('Could not copy: select the commands and copy them by hand', 'error');
            }
          },
        }, icon('copy'), 'Copy')))
    : card('current', 'check-circle', "You're Up to Date!",
      el('p', {}, el('strong', {}, 'Running:'), ` v${info.current}, the latest release.`));
  return [main, el('div', { class: 'version-history liquid-glass' },
    el('h3', {}, 'Releases'),
    el('ul', { class: 'versions-list' }, info.versions.slice(0, SHOWN_VERSIONS).map((v) => el('li', {
      class: `version-item${v === info.current ? ' current' : ''}`,
    }, el('span', { class: 'version-number' }, `v${v}`),
    v === info.current ? el('span', { class: 'status-badge active' }, 'Running') : null,
    v === info.latest ? el('span', { class: 'status-badge info' }, 'Latest') : null))))];
}

export async function load(app, container) {
  actions(container, button('Check Again', 'refresh', () => load(app, container), 'btn btn-secondary'));
  let info;
  try {
    info = await checkForUpdates(app);
  } catch (error) {
    console.error('Update check failed:', error);
    info = { error };
  }
  show(container, ...[render(app, info)].flat());
}
