// The runtime view's activity: the phone's deadline while it has not approved, the connection's
// end, relay and settings files while ACTIVE, and each relayed request with its tool, model,
// status and ending, as the console's /api/activity gives them.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { repoRoot } from './lib/harness.mjs';
import { activeMessage, relayRequest, screenshotsAtSizes, withRuntime } from './lib/runtime.mjs';
import { expectAnswer, storeOnDevice } from './lib/stack.mjs';
import { eventually, readActivity, see } from './lib/view.mjs';

const model = 'claude-sonnet-4-5'; // the route of claude-code.quorvex
// The console's own reply, read with the page's cookie.
const activity = async (page, stack) => (await page.request.get(`${stack.url}/api/activity`)).json();

// The page's own rendering of a moment in its local time, for comparing texts.
const localTime = (page, ms, seconds) =>
  page.evaluate(
    ([ms, seconds]) => new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit', ...(seconds ? { second: '2-digit' } : {}) }),
    [ms, seconds],
  );

// Authorizes with a grant of `lifetime` seconds and applies: gives the bounds of the service's
// expires_at (approval + lifetime, in whole seconds), taken around the phone's approval.
async function connect(page, stack, phases, lifetime) {
  assert.equal(await stack.service.control(`runtime-grant {"lifetime_s":${lifetime}}`), 'ok');
  await page.getByRole('button', { name: 'Scan to authorize' }).click();
  await see(page, { status: 'Scan the QR code on your Tolva, then approve this connection on your phone.' });
  const before = Math.floor(Date.now() / 1000) * 1000 + lifetime * 1000;
  assert.match(await stack.service.control('runtime-approve'), /^ok/);
  const after = Date.now() + lifetime * 1000;
  await expectAnswer(stack.device, 'await 5000', 'ok session');
  await expectAnswer(stack.device, 'press', 'ok session');
  await see(page, { status: activeMessage, connection: 'ACTIVE' });
  await page.getByRole('button', { name: 'Apply to test folder' }).click();
  await phases.at(`activity-active-${lifetime}`, { applyState: 'Applied to test folder.' });
  return { before, after };
}

test('while the phone has not approved, the page shows how long it still may, as the console gives it', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases }) => {
    await storeOnDevice(stack, 'claude-code.quorvex');
    await page.goto(stack.url);
    await see(page, { title: 'Sample Claude Code', primary: 'Scan to authorize' });
    await page.getByRole('button', { name: 'Scan to authorize' }).click();
    await phases.at('awaiting-phone-deadline', { primary: 'Waiting… (disabled)' });
    const { phone_deadline_ms: deadline } = await activity(page, stack);
    assert.equal(typeof deadline, 'number');
    const line = page.locator('main .deadline');
    await eventually(async () => {
      const text = await line.textContent();
      const [, minutes, seconds] = /^Approve on your phone within (\d+):(\d\d) \(until (.+)\)\.$/.exec(text) || [];
      const shown = Number(minutes) * 60 + Number(seconds);
      const left = (deadline - Date.now()) / 1000;
      assert.ok(Math.abs(shown - left) <= 2, `"${text}" with ${left} s left`);
      assert.ok(text.endsWith(`(until ${await localTime(page, deadline, true)}).`), text);
    });
    assert.equal(await line.locator('time').getAttribute('datetime'), new Date(Math.round(deadline / 1000) * 1000).toISOString());
    await screenshotsAtSizes(page, 'runtime-activity-deadline');

    // Approved: the deadline is gone with the wait for the phone.
    assert.match(await stack.service.control('runtime-approve'), /^ok/);
    await see(page, { status: 'Check the configuration on your Tolva. Press BOOT to activate.' });
    assert.equal(await line.count(), 0);
    phases.clean();
    assert.deepEqual(problems, []);
  });
});

test('each relayed request is listed with its tool, model, status and ending, and the connection shows its end, relay and settings', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases }) => {
    await storeOnDevice(stack, 'claude-code.quorvex');
    await page.goto(stack.url);
    await see(page, { title: 'Sample Claude Code', primary: 'Scan to authorize' });
    assert.equal(await readActivity(page), null); // nothing relayed, no session

    const { before, after } = await connect(page, stack, phases, 3600);
    const shown = await eventually(async () => {
      const view = await readActivity(page);
      assert.notEqual(view, null);
      return view;
    });
    const ends = Date.parse(shown.ends);
    assert.ok(ends >= before && ends <= after, `the session ends at ${shown.ends}, not between ${new Date(before).toISOString()} and ${new Date(after).toISOString()}`);
    assert.deepEqual(shown, {
      facts: [
        `Session ends: ${await localTime(page, ends, false)}, in 59 minutes`,
        `Relay: ${stack.url}`,
        `Claude Code settings: ${join(stack.home, '.claude', 'settings.json')}`,
      ],
      ends: shown.ends,
      counts: '0 requests · 0 failures',
      requests: [],
    });
    await screenshotsAtSizes(page, 'runtime-activity-empty');

    // The stand-in claude streams its answer through the relay.
    const ran = await promisify(execFile)(join(repoRoot, 'dev', 'tools', 'claude'), ['Say hello'], {
      env: { ...process.env, HOME: stack.home },
      timeout: 20000,
    });
    assert.equal(ran.stdout, 'Hello from the emulated provider.\n');
    const [served] = (await activity(page, stack)).requests;
    const completed = await eventually(async () => {
      const [first] = (await readActivity(page)).requests;
      assert.deepEqual({ ...first, facts: undefined }, {
        at: new Date(Math.round(served.at_ms / 1000) * 1000).toISOString(),
        tool: 'Claude Code',
        model,
        status: '200',
        end: 'Completed',
        facts: undefined,
        failed: false,
      });
      return first;
    });
    // The tokens that the provider's stream stated, read as it passed.
    assert.ok(served.input_tokens > 0 && served.output_tokens > 0, JSON.stringify(served));
    const stated = `Tokens ${served.input_tokens} in / ${served.output_tokens} out`;
    assert.match(completed.facts, /^First piece \d+(\.\d)? m?s, total \d+(\.\d)? m?s · \d+ B up, \d+(\.\d)? K?B down · /);
    assert.ok(completed.facts.endsWith(` · ${stated}`), completed.facts);
    assert.ok(served.bytes_down > 0 && served.first_piece_ms !== null, JSON.stringify(served));

    // Refused by the relay itself: a model that the configuration does not route. What the tool
    // sent is drawn as text, markup and all.
    const odd = '<img src=x onerror=alert(1)>';
    const refused = await relayRequest(stack, '/v1/messages', { model: odd, max_tokens: 8, messages: [{ role: 'user', content: 'hi' }] });
    assert.equal(refused.status, 400);
    await refused.text();
    const view = await eventually(async () => {
      const v = await readActivity(page);
      assert.equal(v.requests.length, 2);
      return v;
    });
    assert.deepEqual(
      view.requests.map((r) => [r.tool, r.model, r.status, r.end, r.failed]),
      [
        ['Claude Code', odd, '400 from the relay', 'Refused', true],
        ['Claude Code', model, '200', 'Completed', false],
      ],
    );
    assert.match(view.requests[0].facts, /^No reply body, total /);
    assert.equal(await page.locator('main .activity img').count(), 0);
    // The session's sums: the refusal had no reply to state any.
    assert.equal(view.counts, `2 requests · 1 failure · ${stated}`);
    assert.ok(!view.requests[0].facts.includes('Tokens'), view.requests[0].facts);
    await phases.at('activity-requests', { connection: 'ACTIVE' });
    await screenshotsAtSizes(page, 'runtime-activity-requests');
    phases.clean();
    assert.deepEqual(problems, []);
  });
});

test('a stream cut by the unplug ends "cut" in the list, and a session under 10 minutes says so', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases }) => {
    await storeOnDevice(stack, 'claude-code.quorvex');
    await page.goto(stack.url);
    await see(page, { title: 'Sample Claude Code', primary: 'Scan to authorize' });
    await connect(page, stack, phases, 9 * 60 + 30);
    await eventually(async () => {
      const [ends] = (await readActivity(page)).facts;
      assert.match(ends, /^Session ends: .+, in 9 minutes · Less than 10 minutes left$/);
    });
    assert.equal(await page.locator('main .fact-soon').count(), 1);
    await screenshotsAtSizes(page, 'runtime-activity-soon');

    // The service sends three events and holds the rest back; the Tolva is unplugged meanwhile.
    assert.equal(await stack.service.control('provider {"deltas":8,"stall_after":3}'), 'ok');
    const reply = await relayRequest(stack, '/v1/messages', { model, stream: true, max_tokens: 8, messages: [{ role: 'user', content: 'hi' }] });
    assert.equal(reply.status, 200);
    const reader = reply.body.getReader();
    let streamed = '';
    while ((streamed.match(/^event: /gm) || []).length < 3) {
      const { value, done } = await reader.read();
      assert.equal(done, false, `stream ended early: ${streamed}`);
      streamed += Buffer.from(value).toString();
    }
    // Listed while it streams, with the tokens its first events stated.
    const streaming = await eventually(async () => {
      const [first] = (await readActivity(page)).requests;
      assert.deepEqual([first.tool, first.model, first.status, first.end, first.failed], ['Claude Code', model, '200', 'Streaming…', false]);
      assert.match(first.facts, / · Tokens \d+ in \/ \d+ out$/);
      return first;
    });
    assert.match(streaming.facts, /^First piece /);
    await screenshotsAtSizes(page, 'runtime-activity-streaming');
    await expectAnswer(stack.device, 'unplug', 'ok');
    await assert.rejects(async () => {
      for (;;) if ((await reader.read()).done) throw new Error('the stream ended without its last events');
    });
    await see(page, { connection: 'LOCKED', device: '0001 · Disconnected' });
    // Without a session the connection's facts go; the list stays.
    const view = await eventually(async () => {
      const v = await readActivity(page);
      assert.equal(v.requests.length, 1);
      return v;
    });
    assert.deepEqual(view.facts, []);
    assert.deepEqual([view.requests[0].status, view.requests[0].end, view.requests[0].failed], ['200', 'Cut by unplug or stop', true]);
    // Cut after its first events: the tokens its message_start stated count all the same.
    assert.match(view.counts, /^1 request · 1 failure · Tokens \d+ in \/ \d+ out$/);
    await phases.at('activity-cut', { connection: 'LOCKED' });
    await screenshotsAtSizes(page, 'runtime-activity-cut');
    phases.clean();
    assert.deepEqual(problems, []);
  });
});
