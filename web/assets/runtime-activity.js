// The runtime view's account of the connection: while ACTIVE, when the session ends, the relay's
// address and the settings files it changed; the session's counts and the last requests relayed;
// while the phone has not approved, how long it still may. Drawn from /api/activity, which the
// page reads beside the state; every text in it that a tool sent is drawn as text.
import { h } from './dom.js';
import { page } from './page.js';

const shownFirst = 5; // requests listed at once; the rest behind "Earlier requests"
const warnMinutes = 10; // a session this close to its end says so

const endWords = {
  completed: 'Completed',
  refused: 'Refused',
  cut: 'Cut by unplug or stop',
  hung_up: 'Tool hung up',
  limit: 'Call limit',
  failed: 'Failed',
  streaming: 'Streaming…',
};

function toolLabel(tool) {
  if (tool === 'claude-code') return 'Claude Code';
  if (tool === 'codex') return 'Codex';
  return 'Other';
}

const number = (n) => (typeof n === 'number' && Number.isFinite(n) ? n : null);

function clockTime(ms, seconds) {
  const options = { hour: 'numeric', minute: '2-digit' };
  if (seconds) options.second = '2-digit';
  return new Date(ms).toLocaleTimeString([], options);
}

// A <time> with the moment as its machine-readable value, to the second.
function timeOf(ms, seconds, props = {}) {
  const iso = new Date(Math.round(ms / 1000) * 1000).toISOString();
  return h('time', { datetime: iso, ...props }, clockTime(ms, seconds));
}

function duration(ms) {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)} s`;
  return `${Math.floor(ms / 60000)} min ${Math.round((ms % 60000) / 1000)} s`;
}

function bytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

const count = (n, one, many) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

function tokens(input, output) {
  const parts = [];
  if (input !== null) parts.push(`${input.toLocaleString()} in`);
  if (output !== null) parts.push(`${output.toLocaleString()} out`);
  return parts.length ? `Tokens ${parts.join(' / ')}` : '';
}

function statusText(r) {
  const status = number(r.status) || 0;
  if (!status) return 'No status';
  return r.by_relay === true ? `${status} from the relay` : String(status);
}

// Parts of one line, each kept whole when the line wraps, with a dot between them.
function dotted(parts) {
  return parts.filter(Boolean).flatMap((part, i) => [i > 0 && ' · ', h('span', { class: 'part' }, part)]);
}

function request(r) {
  const failed = (r.end !== 'completed' && r.end !== 'streaming') || number(r.status) >= 400;
  const first = number(r.first_piece_ms);
  const timing = [first === null ? 'No reply body' : `First piece ${duration(first)}`, `total ${duration(number(r.total_ms) || 0)}`];
  return h(
    'li',
    { class: failed ? 'request request-failed' : 'request' },
    h(
      'p',
      { class: 'request-head' },
      h('span', { class: 'request-what' }, number(r.at_ms) !== null && timeOf(r.at_ms, true, { class: 'request-time' }), ' ', h('span', { class: 'request-tool' }, toolLabel(r.tool)), ' ', h('span', { class: 'request-model' }, typeof r.model === 'string' && r.model ? r.model : 'No model named')),
      h('span', { class: 'request-result' }, h('span', { class: 'request-status' }, statusText(r)), ' · ', h('span', { class: 'request-end' }, endWords[r.end] || 'Failed')),
    ),
    h(
      'p',
      { class: 'request-facts' },
      dotted([
        timing.join(', '),
        `${bytes(number(r.bytes_up) || 0)} up, ${bytes(number(r.bytes_down) || 0)} down`,
        tokens(number(r.input_tokens), number(r.output_tokens)),
      ]),
    ),
  );
}

// The session's counts; its tokens once any request of the list or the sums carry them.
function counts(session, requests) {
  const requestsN = number(session.requests) || 0;
  const failuresN = number(session.failures) || 0;
  const inputN = number(session.input_tokens);
  const outputN = number(session.output_tokens);
  const known = requests.some((r) => number(r.input_tokens) !== null || number(r.output_tokens) !== null) || inputN > 0 || outputN > 0;
  return h(
    'p',
    { class: 'activity-counts' },
    dotted([count(requestsN, 'request', 'requests'), count(failuresN, 'failure', 'failures'), known && tokens(inputN, outputN)]),
  );
}

function connectionFacts(connection) {
  const ends = number(connection.expires_at_ms);
  const tools = Array.isArray(connection.tools) ? connection.tools : [];
  let left = null;
  if (ends !== null) {
    const minutes = Math.floor((ends - Date.now()) / 60000);
    const soon = minutes < warnMinutes;
    left = h(
      'div',
      { class: soon ? 'fact fact-soon' : 'fact' },
      h('dt', {}, 'Session ends'),
      h(
        'dd',
        { key: 'session-end' },
        timeOf(ends, false),
        minutes < 1 ? ', in less than a minute' : `, in ${count(minutes, 'minute', 'minutes')}`,
        soon && h('strong', { class: 'soon' }, ' · Less than 10 minutes left'),
      ),
    );
  }
  return h(
    'dl',
    { class: 'connection-facts' },
    left,
    typeof connection.relay === 'string' && h('div', { class: 'fact' }, h('dt', {}, 'Relay'), h('dd', { class: 'path' }, connection.relay)),
    tools.map((t) => h('div', { class: 'fact' }, h('dt', {}, `${toolLabel(t.tool)} settings`), h('dd', { class: 'path' }, String(t.settings || '')))),
  );
}

// The section below the apply row: shown while a session is ACTIVE or once something was relayed.
export function activitySection(s) {
  const a = page.activity;
  if (!a || typeof a !== 'object') return null;
  const requests = Array.isArray(a.requests) ? a.requests : [];
  const connection = s.active && a.connection && typeof a.connection === 'object' ? a.connection : null;
  if (!connection && !requests.length) return null;
  const earlier = requests.slice(shownFirst);
  return h(
    'section',
    { class: 'activity', 'aria-labelledby': 'activity-title' },
    h('h2', { class: 'activity-title', id: 'activity-title' }, 'Activity'),
    connection && connectionFacts(connection),
    counts(a.session && typeof a.session === 'object' ? a.session : {}, requests),
    requests.length
      ? h('ol', { class: 'requests', 'aria-label': 'Last requests' }, requests.slice(0, shownFirst).map(request))
      : h('p', { class: 'muted activity-none' }, 'No model requests yet in this session.'),
    earlier.length > 0 &&
      h(
        'details',
        { class: 'earlier' },
        h('summary', {}, `Earlier requests (${earlier.length})`),
        h('ol', { class: 'requests', 'aria-label': 'Earlier requests' }, earlier.map(request)),
      ),
  );
}

// While the phone has not approved: the time it still has, to the second.
export function phoneDeadline(s) {
  const a = page.activity;
  const until = a && s.phase === 'awaiting_phone' ? number(a.phone_deadline_ms) : null;
  if (until === null) return null;
  const left = Math.max(0, Math.round((until - Date.now()) / 1000));
  const text = `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;
  return h('p', { class: 'deadline muted' }, 'Approve on your phone within ', h('span', { class: 'deadline-left' }, text), ' (until ', timeOf(until, true), ').');
}
