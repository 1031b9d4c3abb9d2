// The question asked before an action that ends an ACTIVE connection (importing another
// configuration, restoring the original settings, choosing another configuration): it names the
// tools that go back to their earlier settings, and Cancel leaves everything as it was.
import { byKey, h } from './dom.js';
import { draw, page } from './page.js';
import { toolName } from './runtime-tools.js';

// Asks before run(); back is the data-key of the control that asked, where Cancel returns focus.
export function confirmEnding(ask, run, back) {
  page.menu = '';
  page.confirm = { ...ask, run, back };
  draw();
}

// While ACTIVE the action ends the connection, so it asks first; otherwise it runs at once.
export function endingAction(s, ask, run, back) {
  return () => (s.active ? confirmEnding(ask, run, back) : run());
}

// Moves focus to the status line, which reads out what the action leads to: a control that
// takes focus when its own disappears would take the next Enter as well.
export function focusStatus() {
  page.focusKey = 'status';
  const el = byKey('status');
  if (el) el.focus({ preventScroll: true });
}

function joined(names) {
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}

// Closed by Cancel, by Escape or because the connection ended meanwhile: nothing is sent.
export function dropConfirm() {
  const back = page.confirm && page.confirm.back;
  page.confirm = null;
  draw();
  const el = byKey(back);
  if (el && !el.disabled) el.focus();
  else focusStatus();
}

function go() {
  const c = page.confirm;
  page.confirm = null;
  draw();
  focusStatus();
  c.run();
}

export function confirmDialog(s) {
  const c = page.confirm;
  if (c && !s.active) page.confirm = null; // ended meanwhile: nothing is left to ask about
  if (!c || !s.active) return null;
  const tools = Array.isArray(s.applied_tools) ? s.applied_tools.map(toolName) : [];
  const names = joined(tools);
  return h(
    'div',
    { class: 'confirm-body' },
    h('h2', { id: 'confirm-title' }, tools.length ? `Disconnect ${names}?` : 'End this connection?'),
    h(
      'p',
      { id: 'confirm-text' },
      `${c.doing} ends this connection. `,
      tools.length ? `${names} ${tools.length > 1 ? 'go' : 'goes'} back to ${tools.length > 1 ? 'their' : 'its'} earlier settings.` : 'Scan again to authorize afterwards.',
    ),
    h(
      'div',
      { class: 'confirm-actions' },
      h('button', { type: 'button', class: 'secondary outline', key: 'confirm-cancel', autofocus: true, onclick: dropConfirm }, 'Cancel'),
      h('button', { type: 'button', class: 'secondary', key: 'confirm-go', onclick: go }, c.label),
    ),
  );
}
