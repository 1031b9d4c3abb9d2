// Element trees and the patch that brings the document in line with them.
//
// Views are functions from the state to a small element tree, and patch() reuses elements so
// that focus and open dialogs survive the redraw that every poll causes.

const svgNS = 'http://www.w3.org/2000/svg';
const drawnProps = new WeakMap();

export function h(tag, props, ...kids) {
  return { tag, props: props || {}, kids: list(kids) };
}

// Flattens nested children; absent ones (null, false, '') are left out, text becomes a node.
export function list(kids) {
  const flat = [];
  for (const kid of kids.flat(Infinity)) {
    if (kid === null || kid === undefined || kid === false || kid === true || kid === '') continue;
    flat.push(typeof kid === 'object' ? kid : { text: String(kid) });
  }
  return flat;
}

// Brings parent's children in line with the trees in kids. Elements with a key are found again
// wherever they moved; other nodes are reused in place when their tag matches.
export function patch(parent, kids, svg = false) {
  const keyed = new Map();
  for (const child of parent.children) {
    const key = child.getAttribute('data-key');
    if (key) keyed.set(key, child);
  }
  kids.forEach((kid, i) => {
    const here = parent.childNodes[i] || null;
    let node = kid.props && kid.props.key !== undefined ? keyed.get(kid.props.key) : here;
    if (!fits(node, kid)) node = null;
    if (!node) {
      node = create(kid, svg);
    } else if (kid.text !== undefined) {
      if (node.nodeValue !== kid.text) node.nodeValue = kid.text;
    } else {
      update(node, kid, svg || kid.tag === 'svg');
    }
    if (node !== here) parent.insertBefore(node, here);
  });
  while (parent.childNodes.length > kids.length) parent.lastChild.remove();
}

function fits(node, kid) {
  if (!node) return false;
  if (kid.text !== undefined) return node.nodeType === Node.TEXT_NODE;
  return (
    node.nodeType === Node.ELEMENT_NODE &&
    node.localName === kid.tag &&
    (node.getAttribute('data-key') ?? undefined) === kid.props.key
  );
}

function create(kid, svg) {
  if (kid.text !== undefined) return document.createTextNode(kid.text);
  const inSvg = svg || kid.tag === 'svg';
  const el = inSvg ? document.createElementNS(svgNS, kid.tag) : document.createElement(kid.tag);
  update(el, kid, inSvg);
  return el;
}

function update(el, kid, svg) {
  const before = drawnProps.get(el) || {};
  for (const name of Object.keys(before)) {
    if (!(name in kid.props)) setProp(el, name, undefined);
  }
  for (const [name, value] of Object.entries(kid.props)) {
    if (before[name] !== value) setProp(el, name, value);
  }
  drawnProps.set(el, kid.props);
  patch(el, kid.kids, svg);
}

// Attributes only, never inline styles: the console's Content-Security-Policy forbids them.
function setProp(el, name, value) {
  if (name.startsWith('on')) {
    el[name] = value || null;
    return;
  }
  // A ticked box's live state is a property; once the user has clicked it, its attribute no
  // longer moves it.
  if (name === 'checked') el.checked = Boolean(value);
  const attr = name === 'key' ? 'data-key' : name;
  if (value === undefined || value === null || value === false) el.removeAttribute(attr);
  else el.setAttribute(attr, value === true ? '' : String(value));
}

export function byKey(key) {
  return key ? document.querySelector(`[data-key="${CSS.escape(key)}"]`) : null;
}

// Decorative icons: the text beside each says the same.
export function icon(kind) {
  const shapes = {
    done: [h('circle', { class: 'fill', cx: 12, cy: 12, r: 10 }), h('path', { class: 'knock', d: 'M7.5 12.4l3 3 6-6.6' })],
    waiting: [h('circle', { cx: 12, cy: 12, r: 9.25 }), h('path', { d: 'M12 7v5.2l3.4 2.1' })],
    idle: [h('circle', { cx: 12, cy: 12, r: 9.25 })],
    arrow: [h('path', { d: 'M4 12h15M14 6.5l5.5 5.5-5.5 5.5' })],
    chevron: [h('path', { d: 'M6 9.5l6 6 6-6' })],
    check: [h('path', { d: 'M5 12.5l4.5 4.5L19 7.5' })],
    close: [h('path', { d: 'M6.5 6.5l11 11M17.5 6.5l-11 11' })],
  };
  return h(
    'svg',
    { class: `icon icon-${kind}`, viewBox: '0 0 24 24', 'aria-hidden': 'true', focusable: 'false' },
    shapes[kind],
  );
}
