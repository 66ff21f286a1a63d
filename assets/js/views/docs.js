// What the two documentation views share: a side list of sections with one section on
// screen at a time (the first again on every visit), and the pieces of their text.
import { el, icon } from '../dom.js';
import { show } from './common.js';

// Text with `code` spans, as the route descriptions write them.
export function inline(text) {
  return String(text ?? '').split('`').map((part, i) => (i % 2 ? el('code', {}, part) : part));
}

export function p(text) {
  return el('p', {}, inline(text));
}

export function code(kind, text) {
  return el('pre', { class: `code-block ${kind}` }, el('code', {}, text));
}

export function endpoint(method, path) {
  return el('div', { class: 'endpoint' },
    el('span', { class: `method ${method.toLowerCase()}` }, method.toUpperCase()),
    el('span', { class: 'path' }, path));
}

export function list(items) {
  return el('ul', {}, items.map(([name, text]) => el('li', {}, el('code', {}, name), ' – ', inline(text))));
}

// sections: [{ key, label, icon, heading, render() -> nodes }]; `contentClass` names the panel.
export function docsLayout(container, sections, contentClass) {
  const content = el('div', { class: `docs-content liquid-glass ${contentClass}` });
  const showSection = (section) => {
    content.replaceChildren(el('div', { class: 'docs-section', dataset: { section: section.key } },
      el('h2', {}, section.heading), ...section.render()));
    content.scrollTop = 0;
  };
  const nav = el('nav', { class: 'docs-nav liquid-glass' }, sections.map((section, i) => el('div', {
    class: `docs-nav-item${i === 0 ? ' active' : ''}`, dataset: { section: section.key }, role: 'button', tabindex: '0',
    onClick: (event) => {
      nav.querySelectorAll('.docs-nav-item').forEach((item) => item.classList.remove('active'));
      event.currentTarget.classList.add('active');
      showSection(section);
    },
  }, icon(section.icon), el('span', {}, section.label))));
  showSection(sections[0]);
  show(container, el('div', { class: 'docs-layout' }, nav, content));
}
