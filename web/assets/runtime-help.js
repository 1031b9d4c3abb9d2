// The runtime view's help dialog: how the Tolva and this console work together, connection
// diagnostics, automatic startup and the public device identity for hardware support.
import { getJSON, textOf } from './api.js';
import { byKey, h, icon } from './dom.js';
import { closeHelp } from './frame.js';
import { act, draw, page } from './page.js';
import { hostPlatform } from './platform.js';

// What starts the console differs by the system the program was built for: the app on a Mac,
// the systemd user unit on Linux.
const platformTexts = {
  macos: {
    start: 'On a Mac, open QUORVEX.app on the QUORVEX-APP disk once. From then on this console opens whenever your Tolva is connected. OpenConsole.command on the same disk opens it too, if it ever does not.',
    autoStartOff: 'Open QUORVEX.app from the QUORVEX-APP disk to enable automatic startup on this Mac.',
    autoStartOn: 'Enabled on this Mac. Closing this page keeps QUORVEX running.',
  },
  linux: {
    start: 'On Linux, run quorvex-setup once, or quorvex --install-auto. A systemd user unit then starts this console in the background when you log in, so it is waiting whenever your Tolva is connected.',
    autoStartOff: 'Run quorvex --install-auto to enable automatic startup on this computer.',
    autoStartOn: 'Enabled on this computer by the systemd user unit app.quorvex.console.service. Closing this page keeps QUORVEX running.',
  },
};

function say() {
  return platformTexts[hostPlatform] || platformTexts.macos;
}

export function runtimeHelp(s) {
  return h(
    'div',
    { class: 'help-body' },
    h(
      'div',
      { class: 'help-head' },
      h('h2', { id: 'help-title' }, 'Your configuration. Your Tolva.'),
      h('button', { type: 'button', class: 'icon-button', key: 'help-close', 'aria-label': 'Close help', onclick: closeHelp }, icon('close')),
    ),
    h('p', {}, say().start),
    h('p', {}, 'To add a configuration, drop a signed .quorvex file onto the Tolva’s disk. The Tolva verifies and saves it; wait for SAVED on its screen before you unplug it.'),
    h('p', {}, 'A configuration may cover Codex, Claude Code or both. Under “Enabled on this computer” you choose which of them this computer connects; the choice stays on this computer.'),
    h('p', {}, 'Each time you connect, scan again to authorize. Current firmware then connects your tools automatically; older firmware may ask you to confirm with BOOT.'),
    h('p', {}, 'Keep your Tolva connected and ACTIVE while you work. This computer receives a local connection, never the supplier’s API key.'),
    h('p', {}, 'You can close this page: the local program keeps running. Stop connection ends the authorization and restores your tools.'),
    h('p', {}, 'Unplugging restores the earlier settings of each selected tool and keeps your own edits.'),
    diagnostics(s),
    automaticStartup(s),
    hardwareSupport(),
    h(
      'div',
      { class: 'help-foot' },
      h('span', { class: 'muted' }, 'Local Console'),
      h('button', { type: 'button', class: 'secondary', key: 'help-done', onclick: closeHelp }, 'Close'),
    ),
  );
}

function section(title, ...kids) {
  return h('section', { class: 'help-section' }, h('h3', {}, title), kids);
}

// A failed request of the help dialog, shown in the section that made it.
function failureOf(name) {
  return page.helpFailure && page.helpFailureIn === name ? h('p', { class: 'failure', role: 'alert' }, page.helpFailure) : null;
}

function failIn(name, text) {
  page.helpFailure = text;
  page.helpFailureIn = name;
}

function stageWords(stage) {
  return String(stage || '').replaceAll('_', ' ');
}

function diagnostics(s) {
  const last = s.last_issue;
  return section(
    'Connection diagnostics',
    h('p', {}, 'Your phone and this computer each need internet access to the QUORVEX service; they may use different networks. VPNs, proxies, Wi-Fi sign-in pages and DNS problems can block either of them.'),
    h(
      'ul',
      { class: 'facts' },
      h('li', {}, `Console version: ${s.host_version || 'Unknown'}`),
      last
        ? [
            h('li', {}, `Last issue: ${last.code} · ${stageWords(last.stage)}, ${last.at}`),
            last.resolved_at && h('li', {}, `Recovered: ${last.resolved_at}`),
          ]
        : h('li', {}, 'No connection issue recorded in this run.'),
    ),
    h('p', {}, 'When you contact support, share the error code and stage. Never share the authorization link.'),
  );
}

// Once automatic startup is off, its button is gone: focus moves to the text that replaced it,
// so that it stays in the dialog and the new state is read out. After a failure it returns to
// the button, which was disabled while the request ran.
async function turnOffAutoStart() {
  page.helpFailure = '';
  const done = await act('disable-auto-start', {}, (text) => failIn('auto-start', text));
  const el = byKey(done ? 'auto-start-off' : 'disable-auto-start');
  if (el) el.focus();
}

function automaticStartup(s) {
  if (!s.auto_start) {
    return section(
      'Automatic startup',
      h('p', { key: 'auto-start-off', tabindex: -1 }, say().autoStartOff),
    );
  }
  return section(
    'Automatic startup',
    h('p', {}, say().autoStartOn),
    h(
      'p',
      {},
      h(
        'button',
        {
          type: 'button',
          class: 'link',
          key: 'disable-auto-start',
          disabled: page.busy,
          onclick: turnOffAutoStart,
        },
        'Turn off automatic startup',
      ),
    ),
    failureOf('auto-start'),
  );
}

async function showIdentity() {
  page.helpFailure = '';
  try {
    page.identity = JSON.stringify(await getJSON('/api/identity', 'Could not read the device identity.'), null, 2);
  } catch (err) {
    failIn('identity', textOf(err));
  }
  draw();
}

function hardwareSupport() {
  return section(
    'Hardware support',
    h('p', {}, 'New Tolvas are enrolled before delivery. If support asks for it, you may share the public device identity.'),
    h('p', {}, h('button', { type: 'button', class: 'link', key: 'show-identity', onclick: showIdentity }, 'Show public device identity')),
    page.identity && h('pre', { class: 'identity' }, page.identity),
    failureOf('identity'),
  );
}
