// The common frame of every view (header, workspace, footer, help dialog), the loading and
// closed views, and keeping keyboard focus in place across redraws.
//
// A view is { state, label, main, footer, help, confirm, dropConfirm }: the state it shows (for
// the device label), the header tag, the workspace's trees, the footer's items, the help
// dialog's tree, and the open confirmation's tree with what closing it does.
import { byKey, h, list, patch } from './dom.js';
import { escapeMenu, focusMenuItem, pressOutsideMenu } from './menus.js';
import { draw, page } from './page.js';

let frameEl;
let dialogEl;
let confirmEl;
let dropConfirm = () => {};

export function mount() {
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
  // The question before an action that ends a connection (runtime view). Escape closes it as
  // Cancel does.
  confirmEl = document.createElement('dialog');
  confirmEl.className = 'confirm';
  confirmEl.setAttribute('aria-labelledby', 'confirm-title');
  confirmEl.setAttribute('aria-describedby', 'confirm-text');
  confirmEl.addEventListener('cancel', (e) => {
    e.preventDefault();
    dropConfirm();
  });
  root.append(frameEl, dialogEl, confirmEl);
  document.addEventListener('pointerdown', (e) => {
    pressOutsideMenu(e);
    // A press elsewhere is a deliberate move of focus; do not pull it back on the next redraw.
    if (!e.target.closest('[data-key]')) page.focusKey = '';
  });
  document.addEventListener('keydown', (e) => {
    if (!dialogEl.open && !confirmEl.open) escapeMenu(e); // a dialog handles its own Escape
  });
  document.addEventListener('focusin', (e) => {
    const key = e.target.getAttribute && e.target.getAttribute('data-key');
    if (key) page.focusKey = key;
  });
}

export function render(view) {
  patch(frameEl, list(frame(view)));
  patch(dialogEl, list([view.help]));
  if (page.help && view.help && !dialogEl.open) dialogEl.showModal();
  if ((!page.help || !view.help) && dialogEl.open) dialogEl.close();
  patch(confirmEl, list([view.confirm]));
  dropConfirm = view.dropConfirm || (() => {});
  if (view.confirm && !confirmEl.open) confirmEl.showModal();
  if (!view.confirm && confirmEl.open) confirmEl.close();
  fixFocus();
}

export function closeHelp() {
  dialogEl.close();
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
  if ((active && active !== document.body && active.isConnected) || dialogEl.open || confirmEl.open) return;
  if (!page.focusKey) return;
  // While the primary button waits for the device, Cancel is the control left to reach.
  const el = [page.focusKey, 'primary', 'cancel'].map(byKey).find((e) => e && !e.disabled);
  if (el) el.focus({ preventScroll: true });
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
  // The identity is fetched anew each time: the device may have changed since.
  page.identity = '';
  page.helpFailure = '';
  draw();
}

// The close event comes a task after the dialog closed: when Help opened it again meanwhile
// (Escape, then Enter at once), the event belongs to the earlier close and changes nothing.
function onHelpClosed() {
  if (!page.help || dialogEl.open) return;
  page.help = false;
  draw();
  const button = byKey('help');
  if (button) button.focus();
}

export function failureLine(text) {
  return text ? h('p', { class: 'failure', role: 'alert' }, text) : null;
}

export function loadingView() {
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

// The console has ended: it no longer follows the device, so no device label is shown.
export function closedView() {
  return {
    main: [
      h('p', { class: 'eyebrow' }, 'Console closed'),
      h('h1', { class: 'title' }, 'See you next time.'),
      h('p', { class: 'lead' }, 'Your saved configuration stays active. You can close this page.'),
    ],
  };
}
