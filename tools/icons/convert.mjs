// Converts the duotone style of @phosphor-icons/core into the console's icon files:
// assets/fap/duotone/<name>.svg, one line each, 512 units high, the back layer as
// path.fa-secondary and the front layer as path.fa-primary, both filled with the
// placeholders that the icon endpoint replaces by the requested colours.
//
// It also writes assets/css/fap-names.css, the rules that let an element of class
// "fap fap-<name>" draw that icon (see duotone-icons.css), for the names in NAMES
// below, and copies the set's licence into the tree.
//
// Usage (from this folder): npm ci && node convert.mjs
// The output is committed; the server's build never runs this.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { ALIASES, NAMES } from './names.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const pkgDir = path.join(here, 'node_modules', '@phosphor-icons', 'core');
const srcDir = path.join(pkgDir, 'assets', 'duotone');
const outDir = path.join(root, 'assets', 'fap', 'duotone');
const cssOut = path.join(root, 'assets', 'css', 'fap-names.css');
const licenceOut = path.join(root, 'assets', 'fap', 'LICENSE.txt');

const pkg = JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8'));
const SCALE = 2; // the set draws on 256 units; the icon files on 512

// ---- path data scaling

// Number of parameters per command, and which of them are not lengths (the arc's
// rotation and its two flags keep their value).
const ARITY = { m: 2, l: 2, h: 1, v: 1, c: 6, s: 4, q: 4, t: 2, a: 7, z: 0 };
const KEEP = { a: new Set([2, 3, 4]) };

function tokenize(d) {
  const tokens = [];
  const re = /([MmLlHhVvCcSsQqTtAaZz])|([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)|([\s,]+)/y;
  let m;
  while (re.lastIndex < d.length) {
    const at = re.lastIndex;
    m = re.exec(d);
    if (!m) throw new Error(`bad path data at ${at}: ${d.slice(at, at + 20)}`);
    if (m[1]) tokens.push({ cmd: m[1] });
    else if (m[2]) tokens.push({ num: m[2] });
  }
  return tokens;
}

function fmt(v) {
  const r = Math.round(v * 1000) / 1000;
  return Object.is(r, -0) ? '0' : String(r);
}

function scalePath(d) {
  const tokens = tokenize(d);
  const out = [];
  let cmd = null;
  let i = 0;
  while (i < tokens.length) {
    if (tokens[i].cmd) {
      cmd = tokens[i].cmd;
      out.push(cmd);
      i++;
      if (cmd === 'z' || cmd === 'Z') continue;
    }
    const lower = cmd.toLowerCase();
    const n = ARITY[lower];
    const keep = KEEP[lower] || new Set();
    const nums = [];
    for (let k = 0; k < n; k++, i++) {
      if (!tokens[i] || tokens[i].num === undefined) throw new Error(`short ${cmd} in ${d}`);
      const v = Number(tokens[i].num);
      nums.push(keep.has(k) ? String(v) : fmt(v * SCALE));
    }
    // Repeated parameter groups after the first keep the command implicit.
    if (out.length && /[0-9.]$/.test(out[out.length - 1])) out.push(' ');
    out.push(nums.join(' ').replace(/ -/g, '-'));
  }
  return out.join('');
}

// ---- one icon

const COMMENT = `<!--Phosphor Icons ${pkg.version} duotone, MIT License, (c) 2023 Phosphor Icons-->`;

function convert(svgText, name) {
  const paths = [...svgText.matchAll(/<path\b([^>]*)\/>/g)].map((m) => m[1]);
  let back = '';
  let front = '';
  for (const attrs of paths) {
    const d = /\bd="([^"]*)"/.exec(attrs)[1];
    if (/\bopacity="/.test(attrs)) back = d;
    else front = d;
  }
  if (paths.length < 1 || paths.length > 2) throw new Error(`${name}: ${paths.length} paths`);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">${COMMENT}` +
    '<defs><style>.fa-secondary{opacity:.4}</style></defs>' +
    `<path class="fa-secondary" fill="{{secondary}}" d="${scalePath(back)}"/>` +
    `<path class="fa-primary" fill="{{primary}}" d="${scalePath(front)}"/></svg>`
  );
}

// ---- the whole set

fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(outDir, { recursive: true });
const made = new Map();
for (const file of fs.readdirSync(srcDir).sort()) {
  if (!file.endsWith('-duotone.svg')) continue;
  const name = file.slice(0, -'-duotone.svg'.length);
  const text = convert(fs.readFileSync(path.join(srcDir, file), 'utf8'), name);
  made.set(name, text);
}
for (const [alias, target] of Object.entries(ALIASES)) {
  if (!made.has(target)) throw new Error(`alias ${alias}: the set has no ${target}`);
  if (made.has(alias)) {
    throw new Error(`alias ${alias} would replace the set's own icon of that name`);
  }
}
for (const [alias, target] of Object.entries(ALIASES)) made.set(alias, made.get(target));
for (const [name, text] of made) fs.writeFileSync(path.join(outDir, `${name}.svg`), text);

for (const name of NAMES) if (!made.has(name)) throw new Error(`console name ${name} has no icon`);

// One rule per console name: the two layers as mask images, each the icon with the
// other layer left unfilled (see .fap in duotone-icons.css).
const rules = NAMES.map(
  (n) =>
    `.fap-${n}{--fap-back:url("/fap/duotone/${n}?primary=none&secondary=%23000");` +
    `--fap-front:url("/fap/duotone/${n}?primary=%23000&secondary=none")}`,
);
fs.writeFileSync(
  cssOut,
  '/* Generated by tools/icons/convert.mjs: one rule per icon name the console draws\n' +
    '   with an element of class "fap fap-<name>". Add names in tools/icons/names.mjs. */\n' +
    rules.join('\n') +
    '\n',
);

fs.copyFileSync(path.join(pkgDir, 'LICENSE'), licenceOut);
console.log(`${made.size} icon files (${Object.keys(ALIASES).length} aliases), ${NAMES.length} CSS names`);
