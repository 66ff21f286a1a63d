// The dial plan as Asterisk has it loaded: totals, then each context with its
// extensions and their priorities.
import { el } from '../dom.js';
import { actions, button, emptyState, failure, show, table } from './common.js';

export const key = 'dialplan';
export const title = 'Dialplan';

export async function load(app, container) {
  actions(container, button('Refresh', 'refresh', () => load(app, container), 'btn btn-secondary'));
  let plan;
  try {
    plan = await app.apiCall('/api/dialplan');
  } catch (error) {
    show(container, failure(error));
    return;
  }
  const contexts = plan.contexts || [];
  const totals = plan.totals || {};
  const figures = el('div', { class: 'dialplan-panel liquid-glass' },
    el('div', { class: 'dialplan-figures' },
      el('div', {}, el('div', { class: 'stat-value', id: 'dialplan-contexts' }, String(totals.contexts ?? contexts.length)), el('div', { class: 'stat-label' }, 'Contexts')),
      el('div', {}, el('div', { class: 'stat-value', id: 'dialplan-extensions' }, String(totals.extensions ?? 0)), el('div', { class: 'stat-label' }, 'Extensions')),
      el('div', {}, el('div', { class: 'stat-value', id: 'dialplan-priorities' }, String(totals.priorities ?? 0)), el('div', { class: 'stat-label' }, 'Priorities'))));
  if (!contexts.length) {
    show(container, figures, emptyState('sitemap', 'No contexts loaded'));
    return;
  }
  show(container, figures, ...contexts.map((ctx) => el('section', { class: 'liquid-glass liquid-glass-card dialplan-context' },
    el('h3', {}, ctx.name, el('span', { class: 'form-help' }, ` ${ctx.registrar || ''}`)),
    ctx.includes && ctx.includes.length ? el('p', { class: 'form-help' }, `Includes: ${ctx.includes.join(', ')}`) : null,
    table([
      { label: 'Pattern', cell: (r) => r.pattern },
      { label: 'Priority', cell: (r) => (r.label ? `${r.priority} (${r.label})` : String(r.priority)) },
      { label: 'Application', cell: (r) => r.application },
      { label: 'Arguments', cell: (r) => el('code', {}, r.data || '') },
    ], (ctx.extensions || []).flatMap((x) => (x.priorities || []).map((p) => ({ pattern: x.pattern, ...p })))))));
}
