// The runtime console driven through its page against the emulated Tolva and service: a device
// plugged in late, imports by file picker and by drop, removal, authorization by phone and BOOT,
// the tools connected and a streamed request relayed, unplugging, and the issue block. Every
// phase reached is saved as a screenshot and checked with axe.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { repoRoot } from './lib/harness.mjs';
import { activeMessage, authorize, dropFiles, scanToAuthorize, withRuntime } from './lib/runtime.mjs';
import { expectAnswer, homeFile, sample, storeOnDevice, writeHomeFile } from './lib/stack.mjs';
import { eventually, readView, see } from './lib/view.mjs';

const footer = (tools, authorization) => `${tools} · ${authorization} · Local Console`;
const savedScan = 'Configuration saved on your Tolva. Scan to authorize.';
const importWait = 'Check the configuration on your Tolva. Press BOOT to save.';
const file = (name) => ({ name, text: sample(name) });
const imports = (posted) => posted.filter((p) => p.action === 'import');

test('without a device the page offers Reconnect, and a device plugged in later is shown', async (t) => {
  await withRuntime(
    t,
    async ({ page, problems, stack, phases, posted }) => {
      await page.goto(stack.url);
      const view = await phases.at('no-device', {
        device: 'Device · Disconnected',
        eyebrow: 'Configuration stays with your Tolva',
        title: 'Bring your configuration',
        details: ['Supplier Signed configuration file', 'Supported tools Selected by your supplier'],
        tools: [],
        connection: 'LOCKED',
        configuration: 'Drop a .quorvex file',
        primary: 'Reconnect device',
        note: 'Keep your Tolva connected.',
        footer: footer('Tool not detected', 'Authorization required'),
      });
      assert.match(view.failure, /No such file or directory/);
      assert.deepEqual(view.buttons, ['Bring your configuration (disabled)', 'Reconnect device']);

      // The console's own refusal of a reconnection with nothing plugged in is shown.
      const reconnect = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/reconnect');
      await page.getByRole('button', { name: 'Reconnect device' }).click();
      assert.equal((await reconnect).status(), 409);
      await see(page, { primary: 'Reconnect device', failure: view.failure });

      // A file dropped without a device is not taken.
      await dropFiles(page, [file('codex.quorvex')]);
      await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
      assert.deepEqual(imports(posted), []);

      // The console finds the device by itself once it is there.
      await stack.plugIn();
      // The page's own failure stays until the next action; the state's error is gone.
      await phases.at('empty', {
        device: '0001 · Connected',
        status: 'Drop a signed .quorvex file onto the QUORVEX disk, or import it here.',
        primary: 'Import configuration',
        failure: view.failure,
        title: 'Bring your configuration',
      });
      assert.equal((await (await page.request.get(`${stack.url}/api/state`)).json()).error, undefined);
      phases.clean();
      assert.deepEqual(problems, []);
    },
    { device: false },
  );
});

test('a file chosen in the picker and a file dropped on the page are each saved with BOOT', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases, posted }) => {
    await page.goto(stack.url);
    await see(page, { primary: 'Import configuration' });

    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Import configuration' }).click();
    const picker = await chooser;
    assert.equal(picker.isMultiple(), true);
    assert.equal(await picker.element().getAttribute('accept'), '.quorvex,.json');
    await picker.setFiles(join(repoRoot, 'dev', 'samples', 'codex.quorvex'));
    // Without a configuration yet, the primary button keeps its label, disabled while waiting.
    const importing = await phases.at('importing', {
      status: importWait,
      primary: 'Import configuration (disabled)',
      connection: 'LOCKED',
    });
    assert.deepEqual(importing.buttons, ['Bring your configuration (disabled)', 'Import configuration (disabled)', 'Cancel']);
    assert.deepEqual(imports(posted).map((p) => p.body), [{ configuration: JSON.parse(sample('codex.quorvex')) }]);

    // A drop while the device waits for BOOT is not taken.
    await dropFiles(page, [file('demo.quorvex')]);
    await expectAnswer(stack.device, 'await 3000', 'ok import');
    await expectAnswer(stack.device, 'press', 'ok import');
    await phases.at('saved', {
      title: 'Sample Codex',
      status: savedScan,
      details: ['Supplier Quorvex Samples', 'Supported tools Codex', 'Model gpt-5-codex'],
      tools: ['Codex ✓'],
      configuration: 'Saved on Tolva',
      primary: 'Scan to authorize',
      footer: footer('Tool installed', 'Authorization required'),
    });
    assert.equal(imports(posted).length, 1);

    // Dropped anywhere on the page: a demo configuration, marked as such.
    await dropFiles(page, [file('demo.quorvex')]);
    await see(page, { status: importWait });
    await expectAnswer(stack.device, 'await 3000', 'ok import');
    await expectAnswer(stack.device, 'press', 'ok import');
    await phases.at('demo', {
      title: 'Sample Demo',
      status: savedScan,
      details: ['Supplier Quorvex Samples', 'Supported tools Claude Code', 'Model claude-demo-1', 'DEMO · No paid model calls'],
    });
    assert.equal(imports(posted).length, 2);
    phases.clean();
    assert.deepEqual(problems, []);
  });
});

test('more than eight files are refused, and two files are sent one after the other', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, posted }) => {
    await page.goto(stack.url);
    await see(page, { primary: 'Import configuration' });

    await dropFiles(page, Array.from({ length: 9 }, () => file('codex.quorvex')));
    await see(page, { failure: 'Import up to eight configurations.', primary: 'Import configuration' });
    assert.equal(imports(posted).length, 0);

    await dropFiles(page, [file('codex.quorvex'), file('claude-code.quorvex')]);
    await see(page, { failure: null, status: importWait });
    // The second waits while the device waits for BOOT, whatever the polls bring.
    await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
    await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
    assert.deepEqual(imports(posted).map((p) => p.body.configuration), [JSON.parse(sample('codex.quorvex'))]);
    await expectAnswer(stack.device, 'await 3000', 'ok import');
    await expectAnswer(stack.device, 'press', 'ok import');

    // Back in "locked" without an error, the page sends the next one.
    await expectAnswer(stack.device, 'await 5000', 'ok import');
    assert.deepEqual(imports(posted).map((p) => p.body.configuration), [
      JSON.parse(sample('codex.quorvex')),
      JSON.parse(sample('claude-code.quorvex')),
    ]);
    await expectAnswer(stack.device, 'press', 'ok import');
    await see(page, { title: 'Sample Claude Code', status: savedScan, failure: null });
    await page.getByRole('button', { name: 'Sample Claude Code' }).click();
    await see(page, {
      menu: [
        'Saved configurations',
        'Sample Codex Quorvex Samples · v1',
        'Remove Sample Codex from Tolva',
        'Sample Claude Code Quorvex Samples · v1 ✓',
        'Remove Sample Claude Code from Tolva',
      ],
    });
    assert.deepEqual(problems, []);
  });
});

test('files that are too large or not signed are refused, and a refusal empties the queue', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, posted }) => {
    await page.goto(stack.url);
    await see(page, { primary: 'Import configuration' });
    const signed = JSON.parse(sample('codex.quorvex'));
    // A file of exactly n bytes: a signed-looking envelope padded with blanks.
    const sized = (n) => {
      const text = JSON.stringify({ payload: signed.payload, signature: '00' });
      return text + ' '.repeat(n - Buffer.byteLength(text));
    };
    const cases = [
      { name: '8193 bytes', text: sized(8193), failure: 'Configuration file is too large.', sent: false },
      { name: 'not JSON', text: 'payload=abc', failure: 'Choose a signed .quorvex configuration file.', sent: false },
      { name: 'a JSON array', text: '[1]', failure: 'Choose a signed .quorvex configuration file.', sent: false },
      { name: 'no signature', text: JSON.stringify({ payload: signed.payload }), failure: 'Choose a signed .quorvex configuration file.', sent: false },
      { name: 'an empty payload', text: JSON.stringify({ payload: '', signature: signed.signature }), failure: 'Choose a signed .quorvex configuration file.', sent: false },
      // The page lets these through; the console refuses them.
      { name: 'a forged signature', text: JSON.stringify({ ...signed, signature: `${signed.signature.slice(0, -2)}00` }), failure: 'Configuration signature rejected. Use a file from a registered supplier.', sent: true },
      { name: '8192 bytes', text: sized(8192), failure: 'Configuration signature rejected. Use a file from a registered supplier.', sent: true },
    ];
    for (const c of cases) {
      const before = imports(posted).length;
      // A good file behind the refused one is dropped with it.
      await dropFiles(page, [{ name: 'x.quorvex', text: c.text }, file('codex.quorvex')]);
      await see(page, { failure: c.failure, title: 'Bring your configuration', primary: 'Import configuration' });
      await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
      assert.equal(imports(posted).length - before, c.sent ? 1 : 0, c.name);
      assert.equal((await readView(page)).failure, c.failure, c.name);
    }
    assert.equal(await stack.device.control('waiting'), 'ok none');
    assert.deepEqual(problems, []);
  });
});

test('configurations are chosen and removed from the menu by keyboard, and a removal can be cancelled', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases, posted }) => {
    await storeOnDevice(stack, 'codex.quorvex');
    await storeOnDevice(stack, 'claude-code.quorvex');
    await page.goto(stack.url);
    await see(page, { title: 'Sample Claude Code', primary: 'Scan to authorize' });

    const title = page.getByRole('button', { name: 'Sample Claude Code' });
    await title.focus();
    await page.keyboard.press('ArrowDown');
    const menu = [
      'Saved configurations',
      'Sample Codex Quorvex Samples · v1',
      'Remove Sample Codex from Tolva',
      'Sample Claude Code Quorvex Samples · v1 ✓',
      'Remove Sample Claude Code from Tolva',
    ];
    await phases.at('menu', { menu });
    assert.equal(await title.getAttribute('aria-expanded'), 'true');
    const focusedKey = () => page.evaluate(() => document.activeElement.getAttribute('data-key'));
    const keys = [];
    for (let i = 0; i < 5; i++) {
      keys.push(await focusedKey());
      await page.keyboard.press('ArrowDown');
    }
    assert.deepEqual(keys, ['config-item:sample-codex', 'remove:sample-codex', 'config-item:sample-claude-code', 'remove:sample-claude-code', 'config-item:sample-codex']);
    await page.keyboard.press('Escape');
    await see(page, { menu: null });
    assert.equal(await focusedKey(), 'config-button');

    // Enter opens it on the chosen entry; Up and Enter choose the other.
    await page.keyboard.press('Enter');
    await see(page, { menu });
    assert.equal(await focusedKey(), 'config-item:sample-claude-code');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await see(page, { menu: null, title: 'Sample Codex', details: ['Supplier Quorvex Samples', 'Supported tools Codex', 'Model gpt-5-codex'] });
    assert.deepEqual(posted.at(-1), { action: 'select', body: { profile_id: 'sample-codex' } });
    await eventually(async () => assert.equal(await focusedKey(), 'config-button'));

    // Remove, then cancel on the page: the device keeps it.
    const state = await (await page.request.get(`${stack.url}/api/state`)).json();
    const codexHash = state.profiles.find((c) => c.id === 'sample-codex').package_hash;
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedKey(), 'remove:sample-codex');
    await page.keyboard.press('Enter');
    await eventually(() => assert.deepEqual(posted.at(-1), { action: 'remove', body: { profile_id: 'sample-codex', package_hash: codexHash } }));
    await phases.at('removing', {
      status: 'Remove Sample Codex from your Tolva? Press BOOT to confirm, or cancel here.',
      primary: 'Waiting… (disabled)',
    });
    // Focus is not lost with the disabled controls: it rests on Cancel.
    await eventually(async () => assert.equal(await focusedKey(), 'cancel'));
    await expectAnswer(stack.device, 'await 3000', 'ok remove');
    await page.keyboard.press('Enter');
    await see(page, { status: 'Connection stopped. Scan again to authorize.', title: 'Sample Codex', primary: 'Scan to authorize' });
    assert.equal(await stack.device.control('waiting'), 'ok none');

    // Remove again, confirmed with BOOT this time.
    await page.getByRole('button', { name: 'Sample Codex' }).click();
    await page.getByRole('menuitem', { name: 'Remove Sample Codex from Tolva' }).click();
    await see(page, { status: 'Remove Sample Codex from your Tolva? Press BOOT to confirm, or cancel here.' });
    await expectAnswer(stack.device, 'await 3000', 'ok remove');
    await expectAnswer(stack.device, 'press', 'ok remove');
    await see(page, { status: 'Sample Codex removed from your Tolva.', title: 'Sample Claude Code' });
    await page.getByRole('button', { name: 'Sample Claude Code' }).click();
    await see(page, { menu: ['Saved configurations', 'Sample Claude Code Quorvex Samples · v1 ✓', 'Remove Sample Claude Code from Tolva'] });
    phases.clean();
    assert.deepEqual(problems, []);
  });
});

test('authorized by phone and BOOT, the tools connect, a streamed request is relayed, and unplugging restores them', async (t) => {
  await withRuntime(t, async ({ page, context, problems, stack, phases, posted }) => {
    // The user's own settings, which must come back byte for byte.
    const claudeBefore = '{\n  "theme": "dark"\n}\n';
    const codexBefore = 'model = "o3"\n# my note\n';
    writeHomeFile(stack, '.claude/settings.json', claudeBefore);
    writeHomeFile(stack, '.codex/config.toml', codexBefore);
    await storeOnDevice(stack, 'two-routes.quorvex');
    await page.goto(stack.url);
    await phases.at('locked', {
      title: 'Sample Two Tools',
      details: ['Supplier Quorvex Samples', 'Supported tools Codex + Claude Code', 'Codex model gpt-5-codex', 'Claude Code model claude-sonnet-4-5'],
      tools: ['Codex ✓', 'Claude Code ✓'],
      hint: 'Remembered on this computer. Applies after authorization.',
      connection: 'LOCKED',
      primary: 'Scan to authorize',
      footer: footer('Tools installed', 'Authorization required'),
    });

    await page.getByRole('button', { name: 'Scan to authorize' }).click();
    await phases.at('awaiting-phone', {
      status: 'Scan the QR code on your Tolva, then approve this connection on your phone.',
      authorize: scanToAuthorize,
      primary: 'Waiting… (disabled)',
      connection: 'LOCKED',
    });
    assert.deepEqual(posted.at(-1), { action: 'authorize', body: {} });

    // The link opens the service's phone page in a new tab, without a referrer; approve there.
    const link = page.getByRole('link', { name: 'open authorization' });
    const href = await link.getAttribute('href');
    assert.match(href, new RegExp(`^${stack.serviceBase}/r/[A-Z0-9]+$`));
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.equal(await link.getAttribute('rel'), 'noreferrer');
    const opened = context.waitForEvent('page');
    await link.click();
    const phone = await opened;
    await phone.waitForLoadState();
    assert.equal(phone.url(), href);
    assert.equal(await phone.evaluate(() => document.referrer), '');
    await phone.getByRole('button', { name: 'Approve' }).click();
    await phases.at('awaiting-device', {
      status: 'Check the configuration on your Tolva. Press BOOT to activate.',
      primary: 'Waiting… (disabled)',
    });
    await phone.close();
    await expectAnswer(stack.device, 'await 5000', 'ok session');
    await expectAnswer(stack.device, 'press', 'ok session');
    await phases.at('ready', {
      eyebrow: 'Your Tolva is active',
      status: activeMessage,
      connection: 'ACTIVE',
      primary: 'Apply to test folder',
      authorize: null,
      footer: footer('Tools installed', 'Live device authorization'),
    });

    // In "ready" an empty or unsaved selection cannot be applied.
    await page.getByRole('checkbox', { name: 'Claude Code' }).uncheck();
    await see(page, { primary: 'Apply to test folder (disabled)', hint: 'Save to apply your selection. Unchecked tools return to their previous settings.' });
    await page.getByRole('checkbox', { name: 'Codex' }).uncheck();
    await see(page, { hint: 'Choose at least one tool. Use Stop connection to disconnect all tools.' });
    assert.equal(await page.getByRole('button', { name: 'Save changes' }).isDisabled(), true);
    await page.getByRole('checkbox', { name: 'Codex' }).check();
    await page.getByRole('checkbox', { name: 'Claude Code' }).check();
    await see(page, { primary: 'Apply to test folder', hint: 'Remembered on this computer. Applies after authorization.' });

    await page.getByRole('button', { name: 'Apply to test folder' }).click();
    const active = await phases.at('active', {
      status: 'Ready for Codex and Claude Code. Keep your Tolva connected.',
      hint: 'Applied in test folder: Codex + Claude Code.',
      applyState: 'Applied to test folder.',
      primary: null,
    });
    assert.deepEqual(active.buttons, ['Sample Two Tools', 'Stop connection', 'Import another configuration', 'Restore original settings']);
    assert.deepEqual(posted.at(-1), { action: 'apply', body: { tools: ['codex', 'claude-code'] } });
    const claude = JSON.parse(homeFile(stack, '.claude/settings.json'));
    assert.equal(claude.env.ANTHROPIC_BASE_URL, stack.url);
    assert.match(homeFile(stack, '.codex/config.toml'), new RegExp(`base_url = "${stack.url}/v1"`));

    // The development stack's stand-in tools read those settings as the real tools do and each
    // get their answer streamed through the relay.
    for (const tool of ['claude', 'codex']) {
      const ran = await promisify(execFile)(join(repoRoot, 'dev', 'tools', tool), ['Say hello'], {
        env: { ...process.env, HOME: stack.home },
        timeout: 20000,
      });
      assert.deepEqual(ran, { stdout: 'Hello from the emulated provider.\n', stderr: '' }, tool);
    }

    // Codex unticked and saved while active: only its settings come back.
    await page.getByRole('checkbox', { name: 'Codex' }).uncheck();
    await see(page, { hint: 'Save to apply your selection. Unchecked tools return to their previous settings.' });
    await page.getByRole('button', { name: 'Save changes' }).click();
    await see(page, {
      hint: 'Applied in test folder: Claude Code.',
      status: 'Ready for Claude Code. Keep your Tolva connected.',
      tools: ['Codex', 'Claude Code ✓'],
    });
    const [stored] = (await (await page.request.get(`${stack.url}/api/state`)).json()).profiles;
    assert.deepEqual(posted.at(-1), { action: 'tools', body: { profile_id: stored.id, package_hash: stored.package_hash, tools: ['claude-code'] } });
    assert.equal(homeFile(stack, '.codex/config.toml'), codexBefore);
    assert.equal(JSON.parse(homeFile(stack, '.claude/settings.json')).env.ANTHROPIC_BASE_URL, stack.url);

    // A streamed request as Claude Code sends it, with the credential its settings hold; the
    // service holds the rest of the answer back while the page shows the connection ACTIVE.
    assert.equal(await stack.service.control('provider {"deltas":8,"stall_after":3}'), 'ok');
    const token = claude.env.ANTHROPIC_AUTH_TOKEN;
    const reply = await fetch(`${stack.url}/v1/messages`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: 'claude-sonnet-4-5', stream: true, max_tokens: 8, messages: [{ role: 'user', content: 'hi' }] }),
    });
    assert.equal(reply.status, 200);
    assert.match(reply.headers.get('content-type'), /^text\/event-stream/);
    const reader = reply.body.getReader();
    let streamed = '';
    while ((streamed.match(/^event: /gm) || []).length < 3) {
      const { value, done } = await reader.read();
      assert.equal(done, false, `stream ended early: ${streamed}`);
      streamed += Buffer.from(value).toString();
    }
    assert.match(streamed, /event: message_start/);
    await see(page, { connection: 'ACTIVE', eyebrow: 'Your Tolva is active' });

    // Unplugged: the stream is cut, the page says so, and both files are as the user left them.
    await expectAnswer(stack.device, 'unplug', 'ok');
    await assert.rejects(async () => {
      for (;;) {
        const { done } = await reader.read();
        if (done) throw new Error('the stream ended without its last events');
      }
    });
    await phases.at('unplugged', {
      device: '0001 · Disconnected',
      status: 'Tolva disconnected. Requests are blocked. Original computer settings restored.',
      eyebrow: 'Configuration stays with your Tolva',
      connection: 'LOCKED',
      issue: [
        'Communication with your Tolva was interrupted.',
        'Authorization has stopped. It will not silently restart.',
        'Check the USB connection or adapter. Keep QUORVEX running, then try again.',
        'USB_LINK · usb connection',
      ],
      primary: 'Reconnect device',
      footer: footer('Tools installed', 'Authorization required'),
    });
    assert.equal(homeFile(stack, '.claude/settings.json'), claudeBefore);
    assert.equal(homeFile(stack, '.codex/config.toml'), codexBefore);

    // Plugged back in, it is connected again, and the issue asks for a new try.
    assert.match(await stack.device.control('replug'), /^ok \/dev\//);
    await see(page, { device: '0001 · Connected', primary: 'Try again', connection: 'LOCKED' }, 8000);

    // The calm phone-sized view of the same page.
    await page.setViewportSize({ width: 390, height: 844 });
    await phases.at('narrow', { title: 'Sample Two Tools' });
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    assert.equal(widths[0], widths[1], `page is ${widths[0]} px wide in a ${widths[1]} px window`);
    phases.clean();
    assert.deepEqual(problems, []);
  });
});

test('the issue block tells a retrying issue from a stopped one, and RECONNECTING shows while it retries', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases }) => {
    await storeOnDevice(stack, 'codex.quorvex');
    await page.goto(stack.url);
    await see(page, { title: 'Sample Codex', primary: 'Scan to authorize' });
    const control = async (line) => assert.equal(await stack.service.control(line), 'ok');

    // The service fails while the phone has not approved yet: retried with the same QR code.
    await control('fault {"path":"runtime/status","status":503,"times":0}');
    await page.getByRole('button', { name: 'Scan to authorize' }).click();
    await phases.at('retrying-phone', {
      connection: 'RECONNECTING',
      issue: [
        'The authorization service is temporarily unavailable.',
        'Retrying automatically with the same QR code. Keep this page and your phone authorization open.',
        'Wait for the service to recover.',
        'SERVER_DOWN · phone approval',
      ],
      authorize: scanToAuthorize,
      primary: 'Waiting… (disabled)',
    });
    await control('clear-faults');
    await see(page, { issue: [], connection: 'LOCKED', authorize: scanToAuthorize });

    // Refused: the authorization stops, and the primary button offers to try again.
    await control('fault {"path":"runtime/status","status":409,"error":"session_inactive"}');
    await phases.at('stopped', {
      connection: 'LOCKED',
      issue: [
        'This authorization session has ended.',
        'Authorization has stopped. It will not silently restart.',
        'Keep one QUORVEX console running. Choose Try again and scan the new code.',
        'SESSION_ENDED · phone approval',
      ],
      authorize: null,
      status: 'Operation ended. Choose an action to try again.',
      primary: 'Try again',
    });

    // Active, then the heartbeat fails: the session goes on, and new requests wait.
    await authorize(page, stack);
    await see(page, { issue: [], primary: 'Apply to test folder' });
    await page.getByRole('button', { name: 'Apply to test folder' }).click();
    await see(page, { applyState: 'Applied to test folder.' });
    await control('fault {"path":"runtime/status","status":503,"times":0}');
    await phases.at('retrying-active', {
      connection: 'RECONNECTING',
      eyebrow: 'Your Tolva is active',
      issue: [
        'The authorization service is temporarily unavailable.',
        'Reconnecting. New model requests are paused.',
        'Wait for the service to recover.',
        'SERVER_DOWN · connection check',
      ],
    });
    await control('clear-faults');
    await see(page, { issue: [], connection: 'ACTIVE' });

    // Help keeps the last issue and when it cleared.
    const last = (await (await page.request.get(`${stack.url}/api/state`)).json()).last_issue;
    assert.equal(last.code, 'SERVER_DOWN');
    await page.getByRole('button', { name: 'Help' }).click();
    const facts = await page.locator('dialog .facts li').allInnerTexts();
    assert.deepEqual(facts, [
      'Console version: 0.8.6-runtime.2',
      `Last issue: SERVER_DOWN · connection check, ${last.at}`,
      `Recovered: ${last.resolved_at}`,
    ]);
    await phases.at('help-issue', { dialog: 'Your configuration. Your Tolva.' });
    phases.clean();
    assert.deepEqual(problems, []);
  });
});

// Sample Claude Code saved, authorized and applied to the test folder.
async function applyClaudeCode(page, stack) {
    await storeOnDevice(stack, 'claude-code.quorvex');
    await page.goto(stack.url);
    await see(page, { title: 'Sample Claude Code', primary: 'Scan to authorize' });
    await authorize(page, stack);
    await page.getByRole('button', { name: 'Apply to test folder' }).click();
    await see(page, { applyState: 'Applied to test folder.', hint: 'Applied in test folder: Claude Code.' });
}

test('the end of a connection keeps the user\'s own value of a connected key and says so', async (t) => {
  await withRuntime(t, async ({ page, problems, stack }) => {
    await applyClaudeCode(page, stack);

    // The user changes the model that the connection set, then stops the connection.
    const edited = JSON.parse(homeFile(stack, '.claude/settings.json'));
    edited.env.ANTHROPIC_MODEL = 'my-own-model';
    writeHomeFile(stack, '.claude/settings.json', JSON.stringify(edited));
    await page.getByRole('button', { name: 'Stop connection' }).click();
    await see(page, {
      failures: [],
      status:
        'Connection stopped. Scan again to authorize. Original computer settings restored. ' +
        'Kept your own values of env.ANTHROPIC_MODEL (claude-code).',
    });
    const after = JSON.parse(homeFile(stack, '.claude/settings.json'));
    assert.equal(after.env.ANTHROPIC_MODEL, 'my-own-model');
    assert.equal(after.env.ANTHROPIC_BASE_URL, undefined);
    assert.equal(after.env.ANTHROPIC_AUTH_TOKEN, undefined);
    assert.deepEqual(problems, []);
  });
});

test('a restore that cannot read the settings file is shown, and Restore original settings ends it', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases }) => {
    await applyClaudeCode(page, stack);

    // A half-written edit of the user's leaves the file unreadable; the connection stops.
    const connected = homeFile(stack, '.claude/settings.json');
    writeHomeFile(stack, '.claude/settings.json', connected + '\n{');
    await page.getByRole('button', { name: 'Stop connection' }).click();
    const view = await phases.at('restore-error', {
      connection: 'LOCKED',
      primary: 'Scan to authorize',
    });
    assert.equal(view.failures.length, 1, `failures: ${view.failures}`);
    assert.ok(
      view.failures[0].startsWith(
        'Could not restore original settings. Your recent edits and backups are preserved. claude-code: ',
      ),
      view.failures[0],
    );
    assert.ok(view.buttons.includes('Restore original settings'), `buttons: ${view.buttons}`);

    // No authorization begins while it stands.
    await page.getByRole('button', { name: 'Scan to authorize' }).click();
    await eventually(async () => assert.equal((await readView(page)).failures.length, 2));
    const failures = (await readView(page)).failures;
    assert.equal(failures[1], failures[0]);

    // With the file mended, restoring succeeds.
    writeHomeFile(stack, '.claude/settings.json', connected);
    await page.getByRole('button', { name: 'Restore original settings' }).click();
    await see(page, { failures: [], status: 'Original computer settings restored.' });
    assert.equal(homeFile(stack, '.claude/settings.json'), null);
    phases.clean();
    assert.deepEqual(problems, []);
  });
});
