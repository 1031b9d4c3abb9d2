// The runtime view's tools: the routes of a configuration, their names, and the selection of
// the tools enabled on this computer with its hint and "Save changes".
import { h } from './dom.js';
import { act, draw, page } from './page.js';

// Phases in which the selection cannot change: the device is saving or removing a configuration.
const frozenPhases = ['importing', 'device_import', 'removing'];

// A configuration without "routes" is one route of its own tool and model.
export function routesOf(c) {
  if (!c) return [];
  if (Array.isArray(c.routes)) return c.routes;
  return [{ target_cli: c.target_cli, model: c.model }];
}

export function toolName(tool) {
  return tool === 'codex' ? 'Codex' : 'Claude Code';
}

function toolsOf(c) {
  return [...new Set(routesOf(c).map((r) => r.target_cli))];
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

function sameSet(a, b) {
  return a.length === b.length && a.every((x) => b.includes(x));
}

// What the selection starts from: it starts again when any of these change.
function origin(s, c) {
  return JSON.stringify([s.selected_id, c.package_hash, toolsOf(c), list(s.selected_tools)]);
}

// Brings the edited selection in line with the state when its origin changed.
function follow(s, c) {
  const from = origin(s, c);
  if (from === page.toolsFrom) return;
  page.toolsFrom = from;
  page.tools = list(s.selected_tools).filter((t) => toolsOf(c).includes(t));
  page.toolsSaved = false;
}

// The selection of the tools enabled on this computer for the selected configuration c: the
// ticked tools in route order, whether they differ from the state's, and what may be done.
export function toolSelection(s, c) {
  follow(s, c);
  const tools = toolsOf(c);
  const ticked = tools.filter((t) => page.tools.includes(t));
  const frozen = frozenPhases.includes(s.phase);
  return {
    tools,
    ticked,
    changed: !sameSet(ticked, list(s.selected_tools)),
    frozen,
  };
}

function hint(s, sel) {
  if (sel.changed && !sel.ticked.length) return 'Choose at least one tool. Use Stop connection to disconnect all tools.';
  if (sel.changed && s.active) return 'Save to apply your selection. Unchecked tools return to their previous settings.';
  if (sel.changed) return 'Save your selection. It applies automatically after authorization.';
  const applied = list(s.applied_tools);
  if (s.active && applied.length) {
    return `${s.isolated ? 'Applied in test folder' : 'Using Tolva'}: ${applied.map(toolName).join(' + ')}.`;
  }
  if (page.toolsSaved) return 'Saved on this computer. Applies after authorization.';
  return 'Remembered on this computer. Applies after authorization.';
}

function toggle(tool, on) {
  page.tools = on ? [...page.tools, tool] : page.tools.filter((t) => t !== tool);
  draw();
}

async function save(s, c, ticked) {
  const done = await act('tools', { profile_id: c.id, package_hash: c.package_hash, tools: ticked });
  if (!done || !page.state) return;
  // The reply's selected_tools are the ones just saved: the selection starts again from them,
  // and says that this page saved it.
  follow(page.state, c);
  page.toolsSaved = true;
  draw();
}

export function toolsBlock(s, c) {
  const sel = toolSelection(s, c);
  const off = page.busy || sel.frozen;
  return h(
    'fieldset',
    { class: 'tools' },
    h('legend', { class: 'tools-legend' }, 'Enabled on this computer'),
    h(
      'div',
      { class: 'tools-row' },
      h(
        'div',
        { class: 'tool-boxes' },
        sel.tools.map((tool) =>
          h(
            'label',
            { class: 'tool-box' },
            h('input', {
              type: 'checkbox',
              key: `tool:${tool}`,
              checked: sel.ticked.includes(tool),
              disabled: off,
              onchange: (e) => toggle(tool, e.target.checked),
            }),
            h('span', {}, toolName(tool)),
          ),
        ),
      ),
      sel.changed &&
        h(
          'button',
          {
            type: 'button',
            class: 'secondary',
            key: 'save-tools',
            disabled: off || !sel.ticked.length,
            onclick: () => save(s, c, sel.ticked),
          },
          page.busy ? 'Saving…' : 'Save changes',
        ),
    ),
    h('p', { class: 'tools-hint', id: 'tools-hint' }, hint(s, sel)),
    !sel.changed && s.tools_error && h('p', { class: 'tools-error' }, s.tools_error),
  );
}
