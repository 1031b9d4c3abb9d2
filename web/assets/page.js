// The page-side values and the loop around them: the start, the once-a-second state read and
// the actions. Every decision stays on the host: the page keeps only what is on screen (the
// open menu, the dialogs, the busy flag and its own last failure).
import { actionCsrf, fetchCsrf, PageError, postAction, readActivity, readState, say, textOf } from './api.js';

const pollEvery = 1000; // ms between two state reads
// State reads soon after an action: the console may finish what the action began just after its
// reply (a BOOT press is taken by the waiting export a moment later), and a failed action leaves
// the view as it was drawn before it.
const followUps = [60, 250, 600]; // ms after the action's end

export const workingLabel = 'Working…';

export const page = {
  state: null, // the state drawn last
  drawnSeq: 0, // request number of that state: a late reply never replaces a newer state
  sentSeq: 0,
  actions: 0, // rises as an action starts and as it ends: a state read that overlapped one is old
  polling: false,
  timer: 0,
  busy: false, // one action at a time
  failure: '', // the page's last failure; stays until the next action clears it
  startFailure: '', // start-up could not reach the console
  closed: false,
  menu: '', // '', 'route' or 'tool' (demo), 'config' (runtime)
  changes: false, // change list open
  help: false,
  // Runtime view only:
  tools: [], // the ticked tools of the tool selection
  toolsFrom: '', // what the selection started from; when that changes it starts again
  toolsSaved: false, // the selection was saved from this page
  importQueue: [], // chosen files not yet sent
  importSent: false, // a file was sent and the console has not come back to "locked" yet
  importFailure: '',
  activity: null, // the runtime console's last /api/activity reply
  activityReading: false,
  confirm: null, // the open confirmation: { title, text, action, run, back }
  identity: '', // the public device identity as indented JSON, once fetched
  helpFailure: '', // a failure of the help dialog's own requests, shown inside it
  helpFailureIn: '', // the help section whose request failed: 'auto-start' or 'identity'
  focusKey: '', // data-key of the control that had focus, put back if a redraw drops it
  focusMenu: '', // item of a just-opened menu to focus after the draw: 'checked', 'first', 'last'
};

// Set by start(): the views import draw() from here, and the page's entry decides what it does.
let render = () => {};

export function draw() {
  render();
}

function accept(seq, state) {
  if (page.closed || seq < page.drawnSeq) return;
  if (!state || typeof state !== 'object') throw new PageError(say.actionFailed);
  page.drawnSeq = seq;
  page.state = state;
}

// The token and the first state are read at once, not one after the other: on a busy machine the
// second request alone took a tenth of a second to leave. The outcome is that of reading them in
// turn: a failed token read wins over a failed state read.
export async function start(renderer) {
  render = renderer;
  draw();
  const seq = ++page.sentSeq;
  const token = fetchCsrf();
  const state = readState();
  state.catch(() => {}); // looked at only after the token
  try {
    await token;
  } catch {
    return failStart(say.openSetup);
  }
  try {
    accept(seq, await state);
  } catch {
    return failStart(say.stopped);
  }
  draw();
  performance.mark('quorvex:first-state'); // read by the page-weight measurement
  page.timer = setInterval(poll, pollEvery);
  followActivity();
}

// The runtime console's activity, read beside the state and drawn when it comes: the state's
// draw never waits for it, and a failed read keeps the last one shown (the state read reports
// a console that has gone).
async function followActivity() {
  if (page.closed || page.activityReading || !page.state || page.state.runtime !== true) return;
  page.activityReading = true;
  try {
    const activity = await readActivity();
    if (activity && typeof activity === 'object') page.activity = activity;
  } catch {
    return;
  } finally {
    page.activityReading = false;
  }
  if (!page.busy && !page.closed) draw();
}

function failStart(text) {
  page.startFailure = text;
  draw();
}

async function poll() {
  // A read that overlapped an action is dropped: the console may have answered it before it took
  // the action, and the action's reply is newer. None starts during an action either, since its
  // answer would be dropped: after a close, no read may follow the console's reply.
  if (page.closed || page.polling || page.busy) return;
  page.polling = true;
  followActivity();
  const seq = ++page.sentSeq;
  const actions = page.actions;
  try {
    const state = await readState();
    if (!page.busy && actions === page.actions) accept(seq, state);
  } catch (err) {
    if (!page.busy && !page.closed && actions === page.actions) page.failure = textOf(err);
  } finally {
    page.polling = false;
  }
  if (!page.busy) draw();
}

// Sends one action. Clicks during an action are ignored, not queued. Gives true when the console
// carried it out; a failure goes to page.failure, or to onFailure when the caller shows it
// elsewhere.
export async function act(action, body = {}, onFailure = null) {
  if (page.busy || page.closed) return false;
  page.busy = true;
  page.actions++;
  page.failure = '';
  page.importFailure = '';
  page.menu = '';
  draw();
  try {
    await post(action, body);
    return true;
  } catch (err) {
    if (onFailure) onFailure(textOf(err));
    else page.failure = textOf(err);
    return false;
  } finally {
    page.busy = false;
    page.actions++;
    draw();
    if (!page.closed) for (const ms of followUps) setTimeout(poll, ms);
  }
}

async function post(action, body) {
  const csrf = await actionCsrf();
  const seq = ++page.sentSeq;
  const reply = await postAction(action, body, csrf);
  if (action === 'close') return showClosed();
  accept(seq, reply);
}

function showClosed() {
  page.closed = true;
  clearInterval(page.timer);
  page.menu = '';
  page.help = false;
}
