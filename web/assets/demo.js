// The view of the local demo console: one route read from the simulated device, previewed,
// applied and restored in an isolated folder.
import { h, icon } from './dom.js';
import { closeHelp, failureLine } from './frame.js';
import { menu, menuButtonKeys, toggleMenu } from './menus.js';
import { act, draw, page, workingLabel } from './page.js';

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

export function demoView(s) {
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
      menuButton(m, 'route', { class: 'title-button' }, h('span', { class: 'title-text' }, m.routeName)),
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
          menuButton(
            m,
            'tool',
            { class: 'picker', 'aria-labelledby': 'tool-label tool-value' },
            h('span', { id: 'tool-value' }, toolName(m.tool)),
          ),
          page.menu === 'tool' && !m.menusOff && toolMenu(m),
        ),
      ),
      h('div', { class: 'detail' }, h('dt', {}, 'Model'), h('dd', { class: 'model' }, m.model)),
    ),
  );
}

// The button that opens one of the view's menus (name: "route" or "tool"), with its label.
function menuButton(m, name, attributes, label) {
  const open = page.menu === name;
  return h(
    'button',
    {
      type: 'button',
      key: `${name}-button`,
      'aria-haspopup': 'menu',
      'aria-expanded': open ? 'true' : 'false',
      'aria-controls': open ? `${name}-menu` : false,
      disabled: m.menusOff,
      onclick: () => toggleMenu(name),
      onkeydown: menuButtonKeys(name),
      ...attributes,
    },
    label,
    icon('chevron'),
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
  if (page.busy) label = workingLabel;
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
      h('button', { type: 'button', class: 'icon-button', key: 'help-close', 'aria-label': 'Close help', onclick: closeHelp }, icon('close')),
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
      h('button', { type: 'button', class: 'secondary', key: 'help-done', onclick: closeHelp }, 'Got it'),
    ),
  );
}

