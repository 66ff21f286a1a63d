// API documentation, drawn from the server's own description (GET /api/openapi.json),
// so it lists exactly the routes this server has: per route its parameters, body,
// answers with their status codes and error texts, and a `curl` command for this very
// server. The live-event stream has a section of its own, with its event kinds.
import { el } from '../dom.js';
import { failure, show } from './common.js';
import { code, docsLayout, endpoint, inline, list, p } from './docs.js';

export const key = 'api-docs';
export const title = 'API Documentation';

const METHODS = ['get', 'post', 'put', 'delete'];
const EVENTS_PATH = '/api/events';

// Sections by the description's tags; an operation with a tag not listed here goes to
// System, so a new route is never left out.
const SECTIONS = [
  { key: 'authentication', label: 'Authentication', icon: 'shield', heading: 'Authentication', tags: ['auth'] },
  { key: 'extensions', label: 'Extensions', icon: 'users', heading: 'Extensions API', tags: ['extensions'] },
  { key: 'calls', label: 'Calls', icon: 'phone', heading: 'Calls API', tags: ['calls', 'call-logs'] },
  { key: 'trunks', label: 'Trunks', icon: 'network-wired', heading: 'Trunks API', tags: ['trunks'] },
  { key: 'system', label: 'System', icon: 'cog', heading: 'System API', tags: ['system'] },
  { key: 'users', label: 'Users & Audit', icon: 'user-gear', heading: 'Users & Audit API', tags: ['users'] },
  { key: 'events', label: 'Live Events', icon: 'webhook', heading: 'Live Events', tags: [] },
];

const EVENT_KINDS = [
  ['call_event', 'a call started, changed state or ended: `event` (started, state, ended), `uniqueid`, `linked_id`, `channel`, `caller_id_num`, `caller_id_name`, `exten`, `context`, `state`, `cause`'],
  ['extension_status', 'a phone\'s device state, contact or reachability changed: `endpoint`, `kind` (device, contact, peer), `state`, `uri`, `roundtrip_ms`'],
  ['asterisk_event', 'the Asterisk event itself (channel, device, contact, peer and registration events) as an object of its header names and values'],
  ['system_stats', 'the answer of `GET /api/system/stats`, sent when it changes'],
];

function resolve(doc, node) {
  let n = node;
  while (n && n.$ref) n = n.$ref.split('/').slice(1).reduce((o, k) => o?.[k], doc);
  return n || {};
}

function json(value) {
  return JSON.stringify(value, null, 2);
}

function shellQuote(text) {
  return `'${String(text).replace(/'/g, "'\\''")}'`;
}

// A command for this server: the request of the route's first documented success,
// or its body example.
export function curlCommand(origin, method, path, op) {
  const success = Object.entries(op.responses || {}).find(([status]) => status.startsWith('2'));
  const example = success && Object.values(success[1].content?.['application/json']?.examples || {})[0];
  const request = example?.['x-request'] || {};
  const body = request.body ?? op.requestBody?.content?.['application/json']?.example;
  const target = `${request.path || path}${request.query ? `?${request.query}` : ''}`;
  const lines = [`curl -sS${method === 'get' ? '' : ` -X ${method.toUpperCase()}`} ${shellQuote(origin + target)}`];
  if (!(op.security && op.security.length === 0)) lines.push('  -H "Authorization: Bearer $TOKEN"');
  if (body !== undefined) {
    lines.push('  -H \'Content-Type: application/json\'');
    lines.push(`  -d ${shellQuote(typeof body === 'string' ? body : JSON.stringify(body))}`);
  }
  return lines.join(' \\\n');
}

function parameters(doc, op, where, heading) {
  const ps = (op.parameters || []).map((x) => resolve(doc, x)).filter((x) => x.in === where);
  if (!ps.length) return [];
  return [el('h4', {}, heading), list(ps.map((x) => [x.name, `${x.description || ''} (${x.schema?.type || 'string'})`]))];
}

function requestBody(doc, op) {
  const content = op.requestBody?.content?.['application/json'];
  if (!content) return [];
  const schema = resolve(doc, content.schema);
  const required = new Set(schema.required || []);
  const props = Object.entries(schema.properties || {}).map(([name, s]) => [name,
    `${resolve(doc, s).type || 'value'}${required.has(name) ? ', required' : ''}${s.description ? `: ${s.description}` : ''}`]);
  return [el('h4', {}, 'Request Body'), props.length ? list(props) : null,
    content.example !== undefined ? code('json', json(content.example)) : null];
}

function responses(doc, op) {
  const items = [];
  let sample = null;
  for (const [status, raw] of Object.entries(op.responses || {})) {
    const r = resolve(doc, raw);
    const examples = Object.values(r.content?.['application/json']?.examples || {});
    if (status.startsWith('2') && !sample && examples.length) sample = examples[0].value;
    const errors = examples.map((e) => e.value?.error).filter(Boolean);
    items.push(el('li', {}, el('code', {}, status), ' – ', inline(r.description || ''),
      errors.length ? el('span', {}, ' ', ...errors.flatMap((t, i) => [i ? ', ' : '', el('code', {}, JSON.stringify({ error: t }))])) : null));
  }
  return [el('h4', {}, 'Response'), sample !== null ? code('json', json(sample)) : null, el('ul', {}, items)];
}

function operation(doc, origin, method, path, op) {
  return [
    el('h3', {}, op.summary || `${method.toUpperCase()} ${path}`),
    endpoint(method, path),
    op.description ? p(op.description) : null,
    ...parameters(doc, op, 'path', 'Path Parameters'),
    ...parameters(doc, op, 'query', 'Query Parameters'),
    ...requestBody(doc, op),
    ...responses(doc, op),
    el('h4', {}, 'Example'),
    code('bash', curlCommand(origin, method, path, op)),
  ];
}

// [{ section, method, path, op }] in the description's order.
export function operations(doc) {
  const sectionOf = (path, op) => {
    if (path === EVENTS_PATH) return 'events';
    const tag = (op.tags || [])[0];
    return (SECTIONS.find((s) => s.tags.includes(tag)) || SECTIONS.find((s) => s.key === 'system')).key;
  };
  const out = [];
  for (const [path, item] of Object.entries(doc.paths || {})) {
    for (const method of METHODS) {
      if (item[method]) out.push({ section: sectionOf(path, item[method]), method, path, op: item[method] });
    }
  }
  return out;
}

function intro(key, origin) {
  if (key === 'authentication') {
    return [
      p('Every route under `/api` except signing in and out and this description needs a bearer token. Sign in with a user name and password; the answer carries a token valid for 24 hours. Send it as `Authorization: Bearer <token>`. Changes need an administrator\'s token; other tokens get `403`.'),
      el('h3', {}, 'Using the Token'),
      code('bash', `TOKEN=$(curl -sS -X POST ${shellQuote(`${origin}/api/auth/login`)} \\\n  -H 'Content-Type: application/json' \\\n  -d '{"username":"admin","password":"your-password"}' | sed -n 's/.*"token":"\\([^"]*\\)".*/\\1/p')\ncurl -sS ${shellQuote(`${origin}/api/extensions/`)} -H "Authorization: Bearer $TOKEN"`),
      p('With the self-signed certificate of a first installation, add `--cacert` with the server\'s certificate (or `-k` while trying things out). Every answer is JSON; a failure carries its reason in `error`.'),
    ];
  }
  if (key === 'events') {
    return [
      p('The server pushes the exchange\'s events as Server-Sent Events. Read the stream with the token in the header; each event is a line `event: <kind>` followed by `data: <JSON>` and an empty line.'),
      el('h3', {}, 'Event Kinds'),
      list(EVENT_KINDS),
      code('bash', `curl -sSN ${shellQuote(`${origin}${EVENTS_PATH}`)} -H "Authorization: Bearer $TOKEN"`),
    ];
  }
  return [];
}

export async function load(app, container) {
  let doc;
  try {
    doc = await app.apiCall('/api/openapi.json');
  } catch (error) {
    show(container, failure(error));
    return;
  }
  const origin = window.location.origin;
  const ops = operations(doc);
  docsLayout(container, SECTIONS.map((s) => ({
    ...s,
    render: () => [
      ...intro(s.key, origin),
      ...ops.filter((o) => o.section === s.key).flatMap((o) => operation(doc, origin, o.method, o.path, o.op)),
    ],
  })), 'docs-section-content');
}
