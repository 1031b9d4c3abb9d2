// The console's HTTP interface as the page uses it: the CSRF value, state reads and action
// posts. Every failure comes back as a PageError whose text is ready to be shown.

export const say = {
  openSetup: 'Open the local setup tool from your device.',
  stopped: 'The local tool has stopped. Open it again.',
  refresh: 'Refresh this page to reconnect to the local tool.',
  actionFailed: 'Could not complete this action. Try again.',
};

export class PageError extends Error {}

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

export async function getJSON(path, fallback) {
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

export async function fetchCsrf() {
  const reply = await getJSON('/api/bootstrap', say.refresh);
  if (!reply || typeof reply.csrf !== 'string' || !reply.csrf) throw new PageError(say.refresh);
  return reply.csrf;
}

export function readState() {
  return getJSON('/api/state', say.stopped);
}

export function readActivity() {
  return getJSON('/api/activity', say.stopped);
}

// The CSRF value for one action, read fresh every time: the console may have restarted.
export async function actionCsrf() {
  try {
    return await fetchCsrf();
  } catch {
    throw new PageError(say.refresh);
  }
}

// Posts one action and gives the console's reply.
export async function postAction(action, body, csrf) {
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
  return reply;
}

export function textOf(err) {
  return err instanceof PageError ? err.message : (err && err.message) || say.actionFailed;
}
