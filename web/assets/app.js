// QUORVEX console page. It fetches the session's CSRF value, polls the console's state once a
// second and draws it. Every decision stays on the host: the page keeps only what is on screen
// (the open menu, the dialogs, the busy flag and its own last failure).
//
// Plain modules, no framework: views are functions from the state to a small element tree, and
// patch() brings the document in line with it, reusing elements so that focus and open
// dialogs survive the redraw that every poll causes.

const pollEvery = 1000; // ms between two state reads

const say = {
  openSetup: 'Open the local setup tool from your device.',
  stopped: 'The local tool has stopped. Open it again.',
  refresh: 'Refresh this page to reconnect to the local tool.',
  actionFailed: 'Could not complete this action. Try again.',
  working: 'Working…',
};

// ---------------------------------------------------------------------------------------------
// Page-side values

const page = {
  state: null, // the state drawn last
  drawnSeq: 0, // request number of that state: a late reply never replaces a newer state
  sentSeq: 0,
  polling: false,
  timer: 0,
  busy: false, // one action at a time
  failure: '', // the page's last failure; stays until the next action clears it
  startFailure: '', // start-up could not reach the console
  closed: false,
  menu: '', // '', 'route' or 'tool'
  changes: false, // change list open
  help: false,
  focusKey: '', // data-key of the control that had focus, put back if a redraw drops it
  focusMenu: '', // item of a just-opened menu to focus after the draw: 'checked', 'first', 'last'
};

// ---------------------------------------------------------------------------------------------
// Element trees

const svgNS = 'http://www.w3.org/2000/svg';
const drawnProps = new WeakMap();

function h(tag, props, ...kids) {
  return { tag, props: props || {}, kids: list(kids) };
}

// Flattens nested children; absent ones (null, false, '') are left out, text becomes a node.
function list(kids) {
  const flat = [];
  for (const kid of kids.flat(Infinity)) {
    if (kid === null || kid === undefined || kid === false || kid === true || kid === '') continue;
    flat.push(typeof kid === 'object' ? kid : { text: String(kid) });
  }
  return flat;
}

// Brings parent's children in line with the trees in kids. Elements with a key are found again
// wherever they moved; other nodes are reused in place when their tag matches.
function patch(parent, kids, svg = false) {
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
  const attr = name === 'key' ? 'data-key' : name;
  if (value === undefined || value === null || value === false) el.removeAttribute(attr);
  else el.setAttribute(attr, value === true ? '' : String(value));
}

function byKey(key) {
  return key ? document.querySelector(`[data-key="${CSS.escape(key)}"]`) : null;
}

// ---------------------------------------------------------------------------------------------
// Talking to the console

// A failure whose text is ready to be shown.
class PageError extends Error {}

// Every reply of the console is JSON; one that is not fails with the parser's own text.
async function readReply(res) {
  const raw = await res.text();
  try {
    return JSON.parse(raw);
  } catch (err) {
    throw new PageError(err.message);
  }
}

function replyError(reply, fallback) {
  return reply && typeof reply.error === 'string' && reply.error ? reply.error : fallback;
}

async function getJSON(path, fallback) {
  let res;
  try {
    res = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
  } catch {
    throw new PageError(say.stopped); // nothing answers on the console's port
  }
  const reply = await readReply(res);
  if (!res.ok) throw new PageError(replyError(reply, fallback));
  return reply;
}

async function fetchCsrf() {
  const reply = await getJSON('/api/bootstrap', say.refresh);
  if (!reply || typeof reply.csrf !== 'string' || !reply.csrf) throw new PageError(say.refresh);
  return reply.csrf;
}

function textOf(err) {
  return err instanceof PageError ? err.message : (err && err.message) || say.actionFailed;
}

function accept(seq, state) {
  if (page.closed || seq < page.drawnSeq) return;
  if (!state || typeof state !== 'object') throw new PageError(say.actionFailed);
  page.drawnSeq = seq;
  page.state = state;
}

async function start() {
  mount();
  draw();
  try {
    await fetchCsrf();
  } catch {
    return failStart(say.openSetup);
  }
  const seq = ++page.sentSeq;
  try {
    accept(seq, await getJSON('/api/state', say.stopped));
  } catch {
    return failStart(say.stopped);
  }
  draw();
  performance.mark('quorvex:first-state'); // read by the page-weight measurement
  page.timer = setInterval(poll, pollEvery);
}

function failStart(text) {
  page.startFailure = text;
  draw();
}

async function poll() {
  // Results that arrive during an action are dropped: the action's reply is newer.
  if (page.closed || page.polling) return;
  page.polling = true;
  const seq = ++page.sentSeq;
  try {
    const state = await getJSON('/api/state', say.stopped);
    if (!page.busy) accept(seq, state);
  } catch (err) {
    if (!page.busy && !page.closed) page.failure = textOf(err);
  } finally {
    page.polling = false;
  }
  if (!page.busy) draw();
}

// Sends one action. Clicks during an action are ignored, not queued.
async function act(action, body = {}) {
  if (page.busy || page.closed) return;
  page.busy = true;
  page.failure = '';
  page.menu = '';
  draw();
  try {
    await post(action, body);
  } catch (err) {
    page.failure = textOf(err);
  } finally {
    page.busy = false;
    draw();
  }
}

async function post(action, body) {
  let csrf;
  try {
    csrf = await fetchCsrf(); // fresh for every action: the console may have restarted
  } catch {
    throw new PageError(say.refresh);
  }
  const seq = ++page.sentSeq;
  let res;
  try {
    res = await fetch(`/api/${action}`, {
      method: 'POST',
      cache: 'no-store',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-QUORVEX-CSRF': csrf },
      body: JSON.stringify(body),
    });
  } catch {
    throw new PageError(say.stopped);
  }
  const reply = await readReply(res);
  if (!res.ok) throw new PageError(replyError(reply, say.actionFailed));
  if (action === 'close') return showClosed();
  accept(seq, reply);
}

function showClosed() {
  page.closed = true;
  clearInterval(page.timer);
  page.menu = '';
  page.help = false;
}

// ---------------------------------------------------------------------------------------------
// Drawing

let frameEl;
let dialogEl;

function mount() {
  const root = document.getElementById('app');
  frameEl = document.createElement('div');
  frameEl.className = 'frame';
  dialogEl = document.createElement('dialog');
  dialogEl.className = 'help';
  dialogEl.setAttribute('aria-labelledby', 'help-title');
  dialogEl.addEventListener('close', onHelpClosed);
  dialogEl.addEventListener('click', (e) => {
    if (e.target === dialogEl) dialogEl.close(); // a press on the dimmed backdrop
  });
  root.append(frameEl, dialogEl);
  document.addEventListener('pointerdown', onPointerDown);
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('focusin', (e) => {
    const key = e.target.getAttribute && e.target.getAttribute('data-key');
    if (key) page.focusKey = key;
  });
}

function draw() {
  const view = currentView();
  patch(frameEl, list(frame(view)));
  patch(dialogEl, list([view.help]));
  if (page.help && view.help && !dialogEl.open) dialogEl.showModal();
  if ((!page.help || !view.help) && dialogEl.open) dialogEl.close();
  fixFocus();
}

function currentView() {
  if (page.closed) return closedView(page.state);
  const s = page.state;
  if (!s) return loadingView();
  // A runtime console's state belongs to its own view, which this page does not draw yet; such
  // a state keeps the loading view rather than being misread as the demo's.
  if (s.runtime === true) return loadingView();
  return localView(s);
}

// Keeps keyboard focus where the user was when a redraw removed or disabled the focused control
// (for example the primary button during its own action).
function fixFocus() {
  if (page.focusMenu) {
    const which = page.focusMenu;
    page.focusMenu = '';
    if (page.menu) return focusMenuItem(page.menu, which);
  }
  const active = document.activeElement;
  if ((active && active !== document.body && active.isConnected) || dialogEl.open) return;
  if (!page.focusKey) return;
  const el = byKey(page.focusKey) || byKey('primary');
  if (el && !el.disabled) el.focus({ preventScroll: true });
}

function frame(view) {
  const s = view.state;
  return [
    h(
      'header',
      { class: 'top' },
      h(
        'div',
        { class: 'brand' },
        h('img', { src: '/brand-mark.png', alt: '', width: 28, height: 28 }),
        h('span', { class: 'wordmark' }, 'QUORVEX'),
        view.label && h('span', { class: 'tag' }, view.label),
      ),
      h(
        'div',
        { class: 'top-end' },
        s && h('p', { class: 'device' }, deviceLabel(s)),
        view.help &&
          h(
            'button',
            { type: 'button', class: 'link help-open', key: 'help', 'aria-haspopup': 'dialog', onclick: openHelp },
            'Help',
          ),
      ),
    ),
    h('main', { class: 'workspace', 'aria-busy': page.busy ? 'true' : false }, view.main),
    view.footer && h('footer', { class: 'bottom' }, dotted(view.footer)),
  ];
}

function deviceLabel(s) {
  const id = typeof s.device_id === 'string' && s.device_id ? s.device_id.slice(-4).toUpperCase() : 'Device';
  return `${id} · ${s.connected ? 'Connected' : 'Disconnected'}`;
}

function dotted(items) {
  return items.flatMap((item, i) => [
    i > 0 && h('span', { class: 'dot', 'aria-hidden': 'true' }, ' · '),
    h('span', {}, item),
  ]);
}

function openHelp() {
  page.menu = '';
  page.help = true;
  draw();
}

function onHelpClosed() {
  if (!page.help) return;
  page.help = false;
  draw();
  const button = byKey('help');
  if (button) button.focus();
}

function failureLine(text) {
  return text ? h('p', { class: 'failure', role: 'alert' }, text) : null;
}

function loadingView() {
  const failed = Boolean(page.startFailure);
  return {
    main: [
      h('p', { class: 'eyebrow' }, 'Local Console'),
      h('h1', { class: 'title' }, failed ? 'Open the setup tool.' : 'Connecting.'),
      failed ? null : h('p', { class: 'lead' }, 'Reading your device.'),
      failureLine(page.startFailure),
      failed &&
        h(
          'div',
          { class: 'apply-row' },
          h('button', { type: 'button', class: 'primary', key: 'reconnect', onclick: () => location.reload() }, 'Reconnect'),
        ),
    ],
  };
}

function closedView(state) {
  return {
    state,
    main: [
      h('p', { class: 'eyebrow' }, 'Console closed'),
      h('h1', { class: 'title' }, 'See you next time.'),
      h('p', { class: 'lead' }, 'Your saved configuration stays active. You can close this page.'),
    ],
  };
}

// ---------------------------------------------------------------------------------------------
// Icons (decorative: the text beside each says the same)

function icon(kind) {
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

// ---------------------------------------------------------------------------------------------
// Menus: open from their button, move with the arrow keys, close on Escape or a press outside

function toggleMenu(name, focus = 'checked') {
  page.menu = page.menu === name ? '' : name;
  page.focusMenu = page.menu ? focus : '';
  draw();
}

function menuItems(name) {
  return Array.from(document.querySelectorAll(`#${name}-menu [role^="menuitem"]:not([disabled])`));
}

function focusMenuItem(name, which) {
  const items = menuItems(name);
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  let next;
  if (which === 'first') next = 0;
  else if (which === 'last') next = items.length - 1;
  else if (which === 'next') next = at < 0 ? 0 : (at + 1) % items.length;
  else if (which === 'previous') next = at <= 0 ? items.length - 1 : at - 1;
  else next = Math.max(0, items.findIndex((el) => el.getAttribute('aria-checked') === 'true'));
  items[next].focus();
}

function closeMenu(returnFocus) {
  const name = page.menu;
  page.menu = '';
  draw();
  if (returnFocus) {
    const button = byKey(`${name}-button`);
    if (button) button.focus();
  }
}

function menuButtonKeys(name) {
  return (e) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    if (page.menu !== name) toggleMenu(name, e.key === 'ArrowDown' ? 'first' : 'last');
    else focusMenuItem(name, e.key === 'ArrowDown' ? 'first' : 'last');
  };
}

function menuKeys(name) {
  const moves = { ArrowDown: 'next', ArrowUp: 'previous', Home: 'first', End: 'last' };
  return (e) => {
    if (moves[e.key]) {
      e.preventDefault();
      focusMenuItem(name, moves[e.key]);
    } else if (e.key === 'Tab') {
      // Focus moves on as usual; the menu closes once it has left.
      setTimeout(() => page.menu === name && closeMenu(false));
    }
  };
}

function onKeyDown(e) {
  if (e.key === 'Escape' && page.menu && !dialogEl.open) {
    e.preventDefault();
    closeMenu(true);
  }
}

function onPointerDown(e) {
  if (page.menu && !e.target.closest('.selection')) closeMenu(false);
  // A press elsewhere is a deliberate move of focus; do not pull it back on the next redraw.
  if (!e.target.closest('[data-key]')) page.focusKey = '';
}

function menu(name, title, entries) {
  return h(
    'div',
    { class: 'menu', id: `${name}-menu` },
    h('p', { class: 'menu-title', id: `${name}-menu-title` }, title),
    h(
      'ul',
      { role: 'menu', 'aria-labelledby': `${name}-menu-title`, onkeydown: menuKeys(name) },
      entries.map((entry) =>
        h(
          'li',
          { role: 'none' },
          h(
            'button',
            {
              type: 'button',
              role: 'menuitemradio',
              class: 'menu-item',
              key: entry.key,
              'aria-checked': entry.checked ? 'true' : 'false',
              tabindex: -1, // arrows move within a menu; Tab leaves it
              disabled: entry.disabled,
              onclick: () => {
                page.focusKey = `${name}-button`; // back to the menu's button once drawn
                entry.choose();
              },
            },
            h('span', { class: 'menu-name' }, entry.name),
            h('span', { class: 'menu-note' }, entry.note),
            entry.checked ? icon('check') : h('span', { class: 'icon' }),
          ),
        ),
      ),
    ),
  );
}

// ---------------------------------------------------------------------------------------------
// Local demo view

const waitingPhases = ['confirm_export', 'canceling'];

// The console knows two tools; every target other than Codex is Claude Code.
function toolOf(target) {
  return !target || target === 'codex' ? 'codex' : 'claude-code';
}

function toolName(tool) {
  return toolOf(tool) === 'codex' ? 'Codex' : 'Claude Code';
}

function localModel(s) {
  const routes = Array.isArray(s.profiles) ? s.profiles : [];
  const selected = routes.find((r) => r.id === s.selected_id) || null;
  const tool = toolOf(selected && selected.target_cli);
  const preview = s.preview && typeof s.preview === 'object' ? s.preview : null;
  const phase = s.phase;
  const waiting = waitingPhases.includes(phase);
  const beforeName = (preview && preview.before_name) || s.current_name || 'Not configured';
  const afterName = (preview && preview.after_name) || (selected && selected.name) || '';
  return {
    s,
    routes,
    selected,
    tool,
    preview,
    phase,
    waiting,
    beforeName,
    afterName,
    routeName: (selected && selected.name) || s.selected_id || '',
    model: (preview && preview.model) || (selected && selected.model) || '',
    menusOff: waiting || page.busy,
  };
}

function localView(s) {
  const m = localModel(s);
  if (!m.preview) page.changes = false;
  return {
    state: s,
    label: 'Demo',
    main: [
      h('p', { class: 'eyebrow' }, localEyebrow(m.phase)),
      selection(m),
      comparison(m),
      changeList(m),
      statusLine(m),
      m.waiting && waitingBlock(),
      failureLine(page.failure || s.error),
      applyRow(m),
    ],
    footer: [`${toolName(m.tool)} installed`, localProgress(m), 'Connection not tested'],
    help: localHelp(),
  };
}

function localEyebrow(phase) {
  if (phase === 'applied') return 'This computer is ready';
  if (phase === 'restored') return 'Original configuration restored';
  return 'Set up this computer';
}

function localProgress(m) {
  if (m.phase === 'applied') return 'Configuration applied';
  if (m.phase === 'restored') return 'Configuration restored';
  if (m.phase === 'ready') return 'Ready to apply';
  if (m.waiting) return 'Awaiting confirmation';
  return 'Awaiting device export';
}

function selection(m) {
  return h(
    'div',
    { class: 'selection' },
    h(
      'h1',
      { class: 'title' },
      h(
        'button',
        {
          type: 'button',
          class: 'title-button',
          key: 'route-button',
          'aria-haspopup': 'menu',
          'aria-expanded': page.menu === 'route' ? 'true' : 'false',
          'aria-controls': page.menu === 'route' ? 'route-menu' : false,
          disabled: m.menusOff,
          onclick: () => toggleMenu('route'),
          onkeydown: menuButtonKeys('route'),
        },
        h('span', { class: 'title-text' }, m.routeName),
        icon('chevron'),
      ),
    ),
    page.menu === 'route' && !m.menusOff && routeMenu(m),
    h(
      'dl',
      { class: 'details' },
      h(
        'div',
        { class: 'detail' },
        h('dt', { id: 'tool-label' }, 'Tool'),
        h(
          'dd',
          {},
          h(
            'button',
            {
              type: 'button',
              class: 'picker',
              key: 'tool-button',
              'aria-haspopup': 'menu',
              'aria-expanded': page.menu === 'tool' ? 'true' : 'false',
              'aria-controls': page.menu === 'tool' ? 'tool-menu' : false,
              'aria-labelledby': 'tool-label tool-value',
              disabled: m.menusOff,
              onclick: () => toggleMenu('tool'),
              onkeydown: menuButtonKeys('tool'),
            },
            h('span', { id: 'tool-value' }, toolName(m.tool)),
            icon('chevron'),
          ),
          page.menu === 'tool' && !m.menusOff && toolMenu(m),
        ),
      ),
      h('div', { class: 'detail' }, h('dt', {}, 'Model'), h('dd', { class: 'model' }, m.model)),
    ),
  );
}

function routeMenu(m) {
  const routes = m.routes.filter((r) => toolOf(r.target_cli) === m.tool);
  return menu(
    'route',
    'Saved routes',
    routes.map((r) => ({
      key: `route-item:${r.id}`,
      name: r.name,
      note: toolName(r.target_cli),
      checked: r.id === m.s.selected_id,
      choose: () => act('select', { profile_id: r.id }),
    })),
  );
}

function toolMenu(m) {
  return menu(
    'tool',
    'Tool',
    ['codex', 'claude-code'].map((tool) => {
      const first = m.routes.find((r) => toolOf(r.target_cli) === tool);
      return {
        key: `tool-item:${tool}`,
        name: toolName(tool),
        note: 'Saved on device',
        checked: tool === m.tool,
        disabled: !first,
        choose: () => first && act('select', { profile_id: first.id }),
      };
    }),
  );
}

function comparison(m) {
  let rightLabel = 'To apply';
  let left = m.beforeName;
  let right = m.afterName;
  if (m.phase === 'applied') {
    rightLabel = 'Applied';
    left = m.afterName;
  } else if (m.phase === 'restored') {
    rightLabel = 'Restored';
    right = m.beforeName;
  }
  return h(
    'div',
    { class: 'comparison' },
    h('div', { class: 'side' }, h('p', { class: 'side-label' }, 'This computer'), h('p', { class: 'side-name' }, left)),
    icon('arrow'),
    h('div', { class: 'side' }, h('p', { class: 'side-label' }, rightLabel), h('p', { class: 'side-name' }, right)),
  );
}

function changeList(m) {
  const open = page.changes && m.preview;
  const changes = open && Array.isArray(m.preview.changes) ? m.preview.changes : [];
  return h(
    'div',
    { class: 'changes' },
    h(
      'button',
      {
        type: 'button',
        class: 'link',
        key: 'changes-button',
        'aria-expanded': open ? 'true' : 'false',
        'aria-controls': open ? 'change-list' : false,
        disabled: !m.preview,
        onclick: () => {
          page.changes = !page.changes;
          draw();
        },
      },
      'View changes',
    ),
    open &&
      h(
        'div',
        { class: 'change-list', id: 'change-list' },
        h('p', { class: 'change-head' }, 'Only connection settings change. Other settings stay as they are.'),
        h(
          'ul',
          {},
          changes.map((c) =>
            h(
              'li',
              { class: 'change' },
              h('span', { class: 'change-field' }, String(c.field ?? '')),
              h('span', { class: 'change-before' }, String(c.before ?? '')),
              icon('arrow'),
              h('span', { class: 'change-after' }, String(c.after ?? '')),
            ),
          ),
        ),
      ),
  );
}

function statusLine(m) {
  let kind = 'idle';
  if (['ready', 'applied', 'restored'].includes(m.phase)) kind = 'done';
  else if (m.waiting) kind = 'waiting';
  let text = m.s.message || '';
  if (m.phase === 'applied') text = 'Configuration saved. It stays active after you close this page.';
  else if (m.phase === 'restored') text = 'Your previous configuration is restored.';
  else if (m.phase === 'ready') text = 'Device confirmed this export';
  return h('p', { class: `status status-${kind}`, role: 'status' }, icon(kind), h('span', {}, text));
}

function waitingBlock() {
  return h(
    'div',
    { class: 'waiting' },
    h('p', {}, 'Check the route on the device, then press BOOT once.'),
    h(
      'p',
      { class: 'actions' },
      h('button', { type: 'button', class: 'link', key: 'demo-confirm', disabled: page.busy, onclick: () => act('demo-confirm') }, 'Simulate BOOT press'),
      h('button', { type: 'button', class: 'link', key: 'cancel', disabled: page.busy, onclick: () => act('cancel') }, 'Cancel'),
    ),
  );
}

function applyRow(m) {
  let note = 'Back up first. Apply second.';
  if (m.phase === 'applied') note = 'All set. You can close the console.';
  else if (m.phase === 'restored') note = 'Open the console when you want to switch.';
  return h(
    'div',
    { class: 'apply-row' },
    h(
      'div',
      { class: 'apply-notes' },
      h('p', { class: 'apply-note' }, note),
      h('p', { class: 'muted' }, 'Demo writes to an isolated folder.'),
      m.s.backup_saved &&
        !m.waiting &&
        h('button', { type: 'button', class: 'link', key: 'restore', disabled: page.busy, onclick: () => act('restore') }, 'Restore original'),
    ),
    primaryButton(m),
  );
}

function primaryButton(m) {
  const id = m.s.selected_id;
  let label = 'Read from device';
  let run = () => act('export', { profile_id: id });
  if (m.phase === 'applied') {
    label = 'Close console';
    run = () => act('close');
  } else if (m.waiting) {
    label = 'Waiting for device…';
    run = null;
  } else if (m.phase === 'ready') {
    label = 'Back up & apply';
    run = () => act('apply', { profile_id: id });
  }
  if (page.busy) label = say.working;
  return h(
    'button',
    {
      type: 'button',
      class: 'primary',
      key: 'primary',
      disabled: page.busy || m.waiting || Boolean(m.s.storage_locked) || !run,
      onclick: run,
    },
    label,
  );
}

function localHelp() {
  return h(
    'div',
    { class: 'help-body' },
    h(
      'div',
      { class: 'help-head' },
      h('h2', { id: 'help-title' }, 'Set it up. Then close it.'),
      h('button', { type: 'button', class: 'icon-button', key: 'help-close', 'aria-label': 'Close help', onclick: () => dialogEl.close() }, icon('close')),
    ),
    h(
      'ol',
      { class: 'steps' },
      h('li', {}, 'Open this tool from your device.'),
      h('li', {}, 'Choose a route.'),
      h('li', {}, 'Confirm the export on the device with BOOT.'),
      h('li', {}, 'Back up and apply.'),
    ),
    h('p', {}, 'Your tools read the saved configuration from then on, so the console can stay closed.'),
    h('p', {}, 'First-time pairing and cloud updates need internet. Reading, applying and restoring happen locally on this computer.'),
    h('p', {}, 'On a shared computer, choose Restore original before you leave.'),
    h('p', { class: 'muted' }, 'This is an interactive demo with simulated device status. Apply and restore use an isolated folder.'),
    h(
      'div',
      { class: 'help-foot' },
      h('span', { class: 'muted' }, 'Local Console'),
      h('button', { type: 'button', class: 'secondary', key: 'help-done', onclick: () => dialogEl.close() }, 'Got it'),
    ),
  );
}

start();
