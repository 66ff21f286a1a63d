// Call statistics: answered and missed calls and the average answered call over the
// chosen period, each against the period of the same length before it, and a chart of
// calls per day, all from the server's per-day figures (GET /api/call-logs/daily).
// The chart is plain SVG drawn here: one stacked bar per day.
import { el, icon } from '../dom.js';
import { actions, failure, formatDuration, show } from './common.js';

export const key = 'statistics';
export const title = 'Statistics';

const PERIODS = [7, 30, 90];
const SVG = 'http://www.w3.org/2000/svg';

// Totals of a run of days; the average is weighted by each day's answered calls.
export function summarize(days) {
  let answered = 0;
  let missed = 0;
  let total = 0;
  let seconds = 0;
  for (const d of days) {
    answered += d.answered;
    missed += d.missed;
    total += d.total;
    seconds += d.avg_duration * d.answered;
  }
  return { answered, missed, total, avg: answered ? Math.round(seconds / answered) : 0 };
}

// The change from `before` to `now` as text and direction ("up", "down" or "").
export function trend(now, before) {
  if (before === 0) return now === 0 ? { text: 'no change', dir: '' } : { text: 'none before', dir: 'up' };
  const change = Math.round(((now - before) / before) * 100);
  if (change === 0) return { text: 'no change', dir: '' };
  return { text: `${change > 0 ? '+' : ''}${change}%`, dir: change > 0 ? 'up' : 'down' };
}

function svg(tag, attrs = {}, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  node.append(...children);
  return node;
}

// A round step for the value axis: 1, 2 or 5 times a power of ten, about four ticks.
export function axisStep(max) {
  if (max <= 4) return 1;
  const raw = max / 4;
  const power = 10 ** Math.floor(Math.log10(raw));
  return [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
}

function chart(days) {
  const W = 900;
  const H = 300;
  const left = 44;
  const right = 24; // room for the last date's label
  const bottom = 28;
  const top = 12;
  const max = Math.max(1, ...days.map((d) => d.answered + d.missed));
  const step = axisStep(max);
  const ceiling = Math.ceil(max / step) * step;
  const y = (v) => top + (H - top - bottom) * (1 - v / ceiling);
  const slot = (W - left - right) / days.length;
  const bar = Math.max(2, slot * 0.7);
  const nodes = [];
  for (let v = 0; v <= ceiling; v += step) {
    nodes.push(svg('line', { x1: left, x2: W - right, y1: y(v), y2: y(v), class: 'chart-grid' }),
      svg('text', { x: left - 8, y: y(v) + 4, 'text-anchor': 'end', class: 'chart-label' }, String(v)));
  }
  const labelEvery = Math.ceil(days.length / 10);
  days.forEach((d, i) => {
    const x = left + i * slot + (slot - bar) / 2;
    const tip = svg('title', {}, `${d.date}: ${d.total} calls, ${d.answered} answered, ${d.missed} missed`);
    nodes.push(svg('g', { class: 'chart-day', 'data-date': d.date }, tip,
      svg('rect', { x, width: bar, y: y(d.answered), height: y(0) - y(d.answered), class: 'chart-answered' }),
      svg('rect', { x, width: bar, y: y(d.answered + d.missed), height: y(d.answered) - y(d.answered + d.missed), class: 'chart-missed' })));
    if ((days.length - 1 - i) % labelEvery === 0) {
      nodes.push(svg('text', { x: x + bar / 2, y: H - 8, 'text-anchor': 'middle', class: 'chart-label' }, d.date.slice(5)));
    }
  });
  return svg('svg', { viewBox: `0 0 ${W} ${H}`, class: 'calls-chart', role: 'img', 'aria-label': 'Calls per day' }, ...nodes);
}

// The trend's colour says good (up) or bad (down): fewer missed calls are good.
function trendClass(dir, goodWhenUp) {
  if (!dir) return 'trend';
  return (dir === 'up') === goodWhenUp ? 'trend up' : 'trend down';
}

function widget(variant, iconName, heading, value, change, goodWhenUp, basis) {
  return el('div', { class: 'statistics-widget liquid-glass' },
    el('div', { class: `icon-liquid-glass ${variant}` }, icon(iconName)),
    el('div', { class: 'stat-info' },
      el('h4', {}, heading),
      el('div', { class: 'value' }, value),
      el('div', { class: trendClass(change.dir, goodWhenUp) }, change.text, el('span', { class: 'trend-basis' }, ` ${basis}`))));
}

export async function load(app, container, period = 30) {
  const select = el('select', { class: 'form-control period-select', 'aria-label': 'Period' },
    PERIODS.map((n) => el('option', { value: n, selected: n === period }, `Last ${n} days`)));
  select.addEventListener('change', () => load(app, container, Number(select.value)));
  actions(container, select);
  let days;
  try {
    days = (await app.apiCall(`/api/call-logs/daily?days=${period * 2}`)).days || [];
  } catch (error) {
    show(container, failure(error));
    return;
  }
  const recent = days.slice(-period);
  const now = summarize(recent);
  const before = summarize(days.slice(0, -period));
  const basis = `vs the ${period} days before`;
  show(container, el('div', { class: 'statistics-dashboard' },
    el('div', { class: 'statistics-widgets' },
      widget('success', 'phone-check', 'Answered Calls', now.answered.toLocaleString(), trend(now.answered, before.answered), true, basis),
      widget('danger', 'phone-missed', 'Missed Calls', now.missed.toLocaleString(), trend(now.missed, before.missed), false, basis),
      widget('warning', 'clock', 'Avg Call Duration', formatDuration(now.avg), trend(now.avg, before.avg), true, basis)),
    el('div', { class: 'statistics-panel liquid-glass' },
      el('h2', {}, `Calls per Day, last ${period} days`),
      el('div', { class: 'chart-legend' },
        el('span', { class: 'legend-answered' }, 'Answered'), el('span', { class: 'legend-missed' }, 'Missed'),
        el('span', {}, `${now.total.toLocaleString()} calls in all`)),
      el('div', { class: 'chart-area' }, chart(recent)))));
}
