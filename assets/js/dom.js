// Small helpers for building the console's elements. Everything that comes from the
// server goes in as text: `el` turns strings into text nodes, never into markup, so
// a name like "<img src=x onerror=...>" shows as those characters.

// el('button', { class: 'btn btn-sm', onClick: fn, dataset: { id: 7 } }, 'Delete')
// Attributes: `class`, `dataset`, `on<Event>` handlers (bound as listeners, never as
// attribute text), and any other attribute set with setAttribute.
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else if (/^on[A-Z]/.test(name)) node.addEventListener(name.slice(2).toLowerCase(), value);
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  append(node, ...children);
  return node;
}

export function append(node, ...children) {
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// An icon element of the set, drawn in two layers by the style sheet
// (duotone-icons.css): <i class="fap fap-duotone fap-NAME">.
export function icon(name, ...classes) {
  return el('i', { class: ['fap', 'fap-duotone', `fap-${name}`, ...classes].join(' '), 'aria-hidden': 'true' });
}

// An image from the icon endpoint in the given colours ("#rrggbb").
export function iconImage(name, primary, secondary, className, alt = '') {
  const query = new URLSearchParams({ primary, secondary });
  return el('img', { src: `/fap/duotone/${encodeURIComponent(name)}?${query}`, class: className, alt });
}

// A button whose click runs `action(value)` with the row's own value, held by the
// closure rather than written into any attribute or script text.
export function rowButton(label, iconName, value, action, className = 'btn btn-sm btn-secondary') {
  return el('button', { type: 'button', class: className, onClick: () => action(value) },
    iconName ? icon(iconName) : null, label);
}
