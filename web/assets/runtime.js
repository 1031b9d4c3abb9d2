// The runtime console's view: the configurations that the Tolva holds, the tools of this
// computer, and the authorization that connects them through the console's relay.
import { h, icon } from './dom.js';
import { failureLine } from './frame.js';
import { menu, menuButtonKeys, toggleMenu } from './menus.js';
import { act, page, workingLabel } from './page.js';
import { activitySection, phoneDeadline } from './runtime-activity.js';
import { confirmDialog, dropConfirm, endingAction, focusStatus } from './runtime-confirm.js';
import { runtimeHelp } from './runtime-help.js';
import { openPicker, stopImports, waitingPhases } from './runtime-import.js';
import { routesOf, toolName, toolSelection, toolsBlock } from './runtime-tools.js';

function runtimeModel(s) {
  const profiles = Array.isArray(s.profiles) ? s.profiles : [];
  const selected = profiles.find((c) => c.id === s.selected_id) || null;
  return {
    s,
    profiles,
    selected,
    routes: routesOf(selected),
    waiting: waitingPhases.includes(s.phase),
    tools: selected ? toolSelection(s, selected) : null,
  };
}

export function runtimeView(s) {
  const m = runtimeModel(s);
  return {
    state: s,
    main: [
      h('p', { class: 'eyebrow' }, s.active ? 'Your Tolva is active' : 'Configuration stays with your Tolva'),
      selection(m),
      m.selected && toolsBlock(s, m.selected),
      summary(m),
      statusLine(m),
      // The next step right below the status, within the first screen; what explains it follows.
      applyRow(m),
      failureLine(s.restore_error),
      failureLine(page.failure || s.error || page.importFailure),
      s.issue && issueBlock(s.issue, s.active),
      authorizationLine(s.authorization_url),
      phoneDeadline(s),
      m.waiting && cancelLine(),
      activitySection(s),
    ],
    footer: footer(m),
    help: runtimeHelp(s),
    confirm: confirmDialog(s),
    dropConfirm,
  };
}

function selection(m) {
  const open = page.menu === 'config';
  const off = m.waiting || page.busy || !m.profiles.length;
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
          key: 'config-button',
          'aria-haspopup': 'menu',
          'aria-expanded': open ? 'true' : 'false',
          'aria-controls': open ? 'config-menu' : false,
          disabled: off,
          onclick: () => toggleMenu('config'),
          onkeydown: menuButtonKeys('config'),
        },
        h('span', { class: 'title-text' }, m.selected ? m.selected.name : 'Bring your configuration'),
        icon('chevron'),
      ),
    ),
    open && !off && configMenu(m),
    details(m),
  );
}

function configMenu(m) {
  const s = m.s;
  const removeOff = !s.connected || m.waiting || page.busy;
  return menu(
    'config',
    'Saved configurations',
    m.profiles.map((c) => ({
      key: `config-item:${c.id}`,
      name: c.name,
      note: c.supplier ? `${c.supplier} · v${c.revision}` : `v${c.revision}`,
      checked: c.id === s.selected_id,
      // Choosing the configuration already in use keeps its connection: select would stop it.
      choose:
        c.id === s.selected_id
          ? () => toggleMenu('config')
          : endingAction(s, { doing: `Switching to ${c.name}`, label: 'Disconnect and switch' }, () => act('select', { profile_id: c.id }), 'config-button'),
      side: s.can_remove && {
        key: `remove:${c.id}`,
        text: 'Remove',
        label: `Remove ${c.name} from Tolva`,
        disabled: removeOff,
        choose: () => act('remove', { profile_id: c.id, package_hash: c.package_hash }),
      },
    })),
  );
}

function detail(label, value, valueClass) {
  return h('div', { class: 'detail' }, h('dt', {}, label), h('dd', { class: valueClass || false }, value));
}

function details(m) {
  const c = m.selected;
  const several = m.routes.length > 1;
  return [
    h(
      'dl',
      { class: 'details' },
      detail('Supplier', (c && c.supplier) || 'Signed configuration file'),
      detail('Supported tools', m.routes.length ? m.routes.map((r) => toolName(r.target_cli)).join(' + ') : 'Selected by your supplier'),
      m.routes.map((r) => detail(several ? `${toolName(r.target_cli)} model` : 'Model', r.model, 'model')),
    ),
    c && c.demo && h('p', { class: 'demo-line' }, 'DEMO · No paid model calls'),
  ];
}

function summary(m) {
  const s = m.s;
  let connection = 'LOCKED';
  if (s.issue && s.issue.retrying) connection = 'RECONNECTING';
  else if (s.active) connection = 'ACTIVE';
  const side = (label, value) => h('div', { class: 'side' }, h('dt', { class: 'side-label' }, label), h('dd', { class: 'side-name' }, value));
  return h(
    'dl',
    { class: 'summary' },
    side('This connection', connection),
    side('Configuration', m.selected ? 'Saved on Tolva' : 'Drop a .quorvex file'),
  );
}

function statusLine(m) {
  let kind = 'idle';
  if (m.s.active) kind = 'done';
  else if (m.waiting) kind = 'waiting';
  // Focusable from script only: focus rests here after an action whose control goes away.
  return h('p', { class: `status status-${kind}`, role: 'status', key: 'status', tabindex: -1 }, icon(kind), h('span', {}, m.s.message || ''));
}

function issueBlock(issue, active) {
  let course = 'Authorization has stopped. It will not silently restart.';
  if (issue.retrying && active) course = 'Reconnecting. New model requests are paused.';
  else if (issue.retrying) course = 'Retrying automatically with the same QR code. Keep this page and your phone authorization open.';
  return h(
    'div',
    { class: 'issue' },
    h('p', {}, h('strong', {}, issue.message || '')),
    h('p', {}, course),
    issue.hint && h('p', {}, issue.hint),
    h('p', { class: 'issue-code' }, `${issue.code || ''} · ${String(issue.stage || '').replaceAll('_', ' ')}`),
  );
}

// The service's approval page, for a user who reads this page on the phone or has no camera.
function authorizationLine(url) {
  if (typeof url !== 'string' || !/^https?:\/\//.test(url)) return null;
  return h(
    'p',
    { class: 'authorize' },
    'Scan the device QR code, or ',
    h('a', { href: url, target: '_blank', rel: 'noreferrer', key: 'authorization-link' }, 'open authorization'),
    ' on this computer.',
  );
}

function cancelLine() {
  const cancel = () => {
    stopImports();
    act('cancel');
  };
  return h('p', { class: 'actions' }, h('button', { type: 'button', class: 'link', key: 'cancel', disabled: page.busy, onclick: cancel }, 'Cancel'));
}

function applyRow(m) {
  const s = m.s;
  const link = (key, text, run) => h('button', { type: 'button', class: 'link', key, disabled: page.busy, onclick: run }, text);
  const actions = [
    s.phase === 'active' && link('stop', 'Stop connection', () => act('stop')),
    m.selected &&
      !m.waiting &&
      link('import-more', 'Import another configuration', endingAction(s, { doing: 'Importing another configuration', label: 'Disconnect and import' }, openPicker, 'import-more')),
    s.backup_saved &&
      !m.waiting &&
      link('restore', 'Restore original settings', endingAction(s, { doing: 'Restoring the original settings', label: 'Disconnect and restore' }, () => act('restore'), 'restore')),
  ].filter(Boolean);
  return h(
    'div',
    { class: 'apply-row' },
    h(
      'div',
      { class: 'apply-notes' },
      h('p', { class: 'apply-note' }, 'Keep your Tolva connected.'),
      h('p', { class: 'muted' }, s.isolated ? 'Test mode · Your everyday tools are unchanged.' : 'Unplugging restores your previous settings.'),
      actions.length > 0 && h('p', { class: 'actions' }, actions),
    ),
    applyEnd(m),
  );
}

function applyEnd(m) {
  const s = m.s;
  if (s.automatic && m.waiting) {
    return h('p', { class: 'apply-state' }, s.phase === 'awaiting_phone' ? 'Scan your Tolva with your phone.' : 'Connecting…');
  }
  if (s.phase === 'active') return h('p', { class: 'apply-state' }, s.isolated ? 'Applied to test folder.' : 'Ready to use.');
  return primaryButton(m);
}

function primaryButton(m) {
  const s = m.s;
  let label = 'Scan to authorize';
  // Focus goes to the status line at once: the button is disabled while the phone approves, and
  // the control left beside it is Cancel, which a second Enter would press.
  let run = () => {
    focusStatus();
    act('authorize');
  };
  let unready = false;
  if (!s.connected) {
    label = 'Reconnect device';
    run = () => act('reconnect');
  } else if (!m.selected) {
    label = 'Import configuration';
    run = openPicker;
  } else if (s.phase === 'ready') {
    label = s.isolated ? 'Apply to test folder' : 'Use on this computer';
    run = () => {
      focusStatus();
      act('apply', { tools: m.tools.ticked });
    };
    unready = !m.tools.ticked.length || m.tools.changed;
  } else if (m.waiting) {
    label = 'Waiting…';
    run = null;
  } else if (s.issue) {
    label = 'Try again';
  }
  if (page.busy) label = workingLabel;
  return h(
    'button',
    {
      type: 'button',
      class: 'primary',
      key: 'primary',
      disabled: page.busy || m.waiting || Boolean(s.storage_locked) || unready || !run,
      onclick: run,
    },
    label,
  );
}

function footer(m) {
  const s = m.s;
  const several = m.routes.length > 1;
  let tools = several ? 'Some tools not detected' : 'Tool not detected';
  if (s.installed) tools = several ? 'Tools installed' : 'Tool installed';
  return [tools, s.active ? 'Live device authorization' : 'Authorization required', 'Local Console'];
}
