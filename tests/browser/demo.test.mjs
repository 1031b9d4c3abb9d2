// The local demo console driven through its page: the opening preview, a route read from the
// simulated device, apply, restore and close.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { screenshot, withConsole } from './lib/harness.mjs';
import { readView, see } from './lib/view.mjs';

const footer = (tool, progress) => `${tool} installed · ${progress} · Connection not tested`;

// How a control's text looks: in the page's ink colour or another (muted), and underlined or
// plain.
const textLook = (page, selector) =>
  page.evaluate((sel) => {
    const style = getComputedStyle(document.querySelector(sel));
    const ink = getComputedStyle(document.body).color;
    return `${style.color === ink ? 'ink' : 'muted'}, ${style.textDecorationLine === 'underline' ? 'underlined' : 'plain'}`;
  }, selector);

// The settings file a tool reads, inside the console's isolated home, or null while absent.
const settings = (home, file) => (existsSync(join(home, file)) ? readFileSync(join(home, file), 'utf8') : null);

test('the opening Daily Dev preview is applied, and closing leaves the closed view', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    const response = await page.goto(qv.url);
    assert.match(response.headers()['content-security-policy'] ?? '', /script-src 'self'/);

    await see(page, {
      label: 'Demo',
      device: 'A7C2 · Connected',
      eyebrow: 'Set up this computer',
      title: 'Daily Dev',
      tool: 'Codex',
      model: 'demo-test-model',
      compare: 'This computer Not configured → To apply Daily Dev',
      status: 'Device confirmed this export',
      waiting: null,
      failure: null,
      note: 'Back up first. Apply second.',
      primary: 'Back up & apply',
      footer: footer('Codex', 'Ready to apply'),
      changes: null,
    });
    await screenshot(page, 'demo-ready');
    assert.equal(settings(qv.home, '.codex/config.toml'), null);

    const viewChanges = page.getByRole('button', { name: 'View changes' });
    assert.equal(await viewChanges.getAttribute('aria-expanded'), 'false');
    await viewChanges.click();
    await see(page, {
      changes: [
        'Only connection settings change. Other settings stay as they are.',
        'Route Not configured Daily Dev',
        'Model Not configured demo-test-model',
        'API credential Hidden Authorized · Hidden',
      ],
    });
    assert.equal(await viewChanges.getAttribute('aria-expanded'), 'true');
    await screenshot(page, 'demo-changes');

    await page.getByRole('button', { name: 'Back up & apply' }).click();
    const applied = await see(page, {
      eyebrow: 'This computer is ready',
      compare: 'This computer Daily Dev → Applied Daily Dev',
      status: 'Configuration saved. It stays active after you close this page.',
      note: 'All set. You can close the console.',
      primary: 'Close console',
      footer: footer('Codex', 'Configuration applied'),
      failure: null,
    });
    assert.ok(applied.buttons.includes('Restore original'), `buttons: ${applied.buttons}`);
    assert.match(settings(qv.home, '.codex/config.toml') ?? '', /demo-test-model/);
    await screenshot(page, 'demo-applied');

    // After the close reply the page stops reading the state at once.
    let readsAfterClose = 0;
    let closed = false;
    page.on('request', (r) => {
      if (closed && new URL(r.url()).pathname === '/api/state') readsAfterClose++;
    });
    const closeReply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/close');
    await page.getByRole('button', { name: 'Close console' }).click();
    assert.equal((await closeReply).status(), 200);
    closed = true;
    await see(page, {
      device: null, // the console no longer follows the device
      eyebrow: 'Console closed',
      title: 'See you next time.',
      lead: 'Your saved configuration stays active. You can close this page.',
      primary: null,
      footer: null,
    });
    await screenshot(page, 'demo-closed');

    // The console ends on its own shortly after closing.
    const exit = await Promise.race([qv.exited, new Promise((r) => setTimeout(() => r('still running'), 5000))]);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.equal(readsAfterClose, 0);
    assert.equal((await readView(page)).title, 'See you next time.');
    assert.deepEqual(problems, []);
  });
});

test('Claude Work is chosen through the tool menu, read from the device, applied and restored', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await page.goto(qv.url);
    await see(page, { title: 'Daily Dev', tool: 'Codex' });

    await page.getByRole('button', { name: 'Tool Codex' }).click();
    await see(page, { menu: ['Tool', 'Codex Saved on device ✓', 'Claude Code Saved on device'] });
    await screenshot(page, 'claude-tool-menu');
    await page.getByRole('menuitemradio', { name: /Claude Code/ }).click();
    await see(page, {
      eyebrow: 'Set up this computer',
      title: 'Claude Work',
      tool: 'Claude Code',
      model: 'demo-claude-model',
      menu: null,
      compare: 'This computer Not configured → To apply Claude Work',
      status: 'Confirm on your device to preview the configuration.',
      primary: 'Read from device',
      footer: footer('Claude Code', 'Awaiting device export'),
    });
    assert.equal(await page.getByRole('button', { name: 'View changes' }).isDisabled(), true);
    // A text action that cannot be used is not underlined like one that can.
    assert.equal(await textLook(page, '[data-key="changes-button"]'), 'muted, plain');

    // The route menu offers only the routes of the current tool.
    await page.getByRole('button', { name: 'Claude Work' }).click();
    await see(page, { menu: ['Saved routes', 'Claude Work Claude Code ✓'] });
    await page.keyboard.press('Escape');
    await see(page, { menu: null });

    await page.getByRole('button', { name: 'Read from device' }).click();
    const waiting = await see(page, {
      status: 'Confirm this export on your device.',
      waiting: 'Check the route on the device, then press BOOT once.',
      primary: 'Waiting for device… (disabled)',
      footer: footer('Claude Code', 'Awaiting confirmation'),
    });
    assert.deepEqual(waiting.buttons.filter((b) => /Simulate|Cancel|Claude/.test(b)), [
      'Claude Work (disabled)',
      'Claude Code (disabled)',
      'Simulate BOOT press',
      'Cancel',
    ]);
    await screenshot(page, 'claude-waiting');
    // The menus' buttons cannot open while the device waits, but the route and the tool they show
    // read as content, in the text's own colour.
    assert.equal(await textLook(page, '[data-key="route-button"]'), 'ink, plain');
    assert.equal(await textLook(page, '[data-key="tool-button"]'), 'ink, plain');

    await page.getByRole('button', { name: 'Simulate BOOT press' }).click();
    await see(page, {
      waiting: null,
      status: 'Device confirmed this export',
      compare: 'This computer Not configured → To apply Claude Work',
      model: 'demo-claude-model',
      primary: 'Back up & apply',
      footer: footer('Claude Code', 'Ready to apply'),
    });
    await screenshot(page, 'claude-ready');

    await page.getByRole('button', { name: 'Back up & apply' }).click();
    await see(page, {
      eyebrow: 'This computer is ready',
      compare: 'This computer Claude Work → Applied Claude Work',
      primary: 'Close console',
    });
    assert.match(settings(qv.home, '.claude/settings.json') ?? '', /demo-claude-model/);
    await screenshot(page, 'claude-applied');

    await page.getByRole('button', { name: 'Restore original' }).click();
    const restored = await see(page, {
      eyebrow: 'Original configuration restored',
      compare: 'This computer Not configured → Restored Not configured',
      status: 'Your previous configuration is restored.',
      note: 'Open the console when you want to switch.',
      primary: 'Read from device',
      footer: footer('Claude Code', 'Configuration restored'),
      failure: null,
    });
    assert.ok(!restored.buttons.includes('Restore original'), `buttons: ${restored.buttons}`);
    assert.doesNotMatch(settings(qv.home, '.claude/settings.json') ?? '', /demo-claude-model/);
    await screenshot(page, 'claude-restored');
    assert.deepEqual(problems, []);
  });
});

test('a waiting export can be cancelled from the page', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await page.goto(qv.url);
    await page.getByRole('button', { name: 'Back up & apply' }).waitFor();
    await page.getByRole('button', { name: 'Tool Codex' }).click();
    await page.getByRole('menuitemradio', { name: /Codex/ }).click();
    await see(page, { title: 'Daily Dev', primary: 'Read from device' });

    await page.getByRole('button', { name: 'Read from device' }).click();
    await see(page, { primary: 'Waiting for device… (disabled)' });
    await page.getByRole('button', { name: 'Cancel' }).click();
    await see(page, {
      status: 'Canceled. Read from the device when ready.',
      waiting: null,
      primary: 'Read from device',
      footer: footer('Codex', 'Awaiting device export'),
      failure: null,
    });
    assert.deepEqual(problems, []);
  });
});

test('an export that nobody confirms falls back with the confirmation failure', async (t) => {
  // 30 s of waiting for BOOT shrink to one second.
  await withConsole(
    t,
    async ({ page, problems, console: qv }) => {
      await page.goto(qv.url);
      await page.getByRole('button', { name: 'Back up & apply' }).waitFor();
      await page.getByRole('button', { name: 'Daily Dev' }).click();
      await page.getByRole('menuitemradio', { name: /Backup Route/ }).click();
      await see(page, { title: 'Backup Route', model: 'backup-model', primary: 'Read from device' });
      await page.getByRole('button', { name: 'Read from device' }).click();
      await see(page, { primary: 'Waiting for device… (disabled)' });
      await see(
        page,
        {
          failure: 'Device confirmation expired or was not completed. Try again.',
          waiting: null,
          primary: 'Read from device',
        },
        10000,
      );
      await screenshot(page, 'export-expired');
      assert.deepEqual(problems, []);
    },
    { QUORVEX_TEST_TIME_SCALE: '30' },
  );
});

// Waits in real time until the console's own state has reached the phase: the work it does on
// its own threads takes real time on a busy machine, whatever the page's clock says.
async function consoleReaches(page, url, phase) {
  let last;
  for (const end = Date.now() + 10000; Date.now() < end; ) {
    last = (await (await page.request.get(`${url}/api/state`)).json()).phase;
    if (last === phase) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail(`the console's phase stayed ${last}, not ${phase}`);
}

test('the state after Simulate BOOT press, and after an action that failed, is drawn without waiting for the next read', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    // The page's clock stands still from its start: its once-a-second reads never come, so
    // whatever it draws comes from its actions and the reads that follow them.
    await page.clock.install({ time: new Date('2030-01-01T00:00:00Z') });
    await page.clock.pauseAt(new Date('2030-01-01T00:00:01Z'));
    // Page time moves on by less than one regular interval in all, in the steps of the reads
    // that follow an action.
    const settle = async () => {
      for (const ms of [60, 190, 350]) await page.clock.runFor(ms);
    };
    await page.goto(qv.url);
    await see(page, { title: 'Daily Dev', primary: 'Back up & apply' });
    await page.getByRole('button', { name: 'Daily Dev' }).click();
    await page.getByRole('menuitemradio', { name: /Backup Route/ }).click();
    await see(page, { title: 'Backup Route', primary: 'Read from device' });

    // The console takes the press just after its reply, which still shows the export waiting.
    await page.getByRole('button', { name: 'Read from device' }).click();
    await see(page, { waiting: 'Check the route on the device, then press BOOT once.' });
    await page.getByRole('button', { name: 'Simulate BOOT press' }).click();
    await consoleReaches(page, qv.url, 'ready');
    await settle();
    await see(page, { waiting: null, status: 'Device confirmed this export', primary: 'Back up & apply' });

    // The export ends behind the page (another page cancels it) while this one still shows it
    // waiting: the press fails, and the console's state is drawn with the failure.
    await page.getByRole('button', { name: 'Backup Route' }).click();
    await page.getByRole('menuitemradio', { name: /Daily Dev/ }).click();
    await see(page, { title: 'Daily Dev' });
    await page.getByRole('button', { name: /^(Read from device|Back up & apply)$/ }).click();
    await see(page, { waiting: 'Check the route on the device, then press BOOT once.' });
    const csrf = (await (await page.request.get(`${qv.url}/api/bootstrap`)).json()).csrf;
    const headers = { 'Content-Type': 'application/json', 'X-QUORVEX-CSRF': csrf };
    assert.equal((await page.request.post(`${qv.url}/api/cancel`, { headers, data: {} })).status(), 200);
    await consoleReaches(page, qv.url, 'idle');
    await page.getByRole('button', { name: 'Simulate BOOT press' }).click();
    await see(page, { failure: 'Device confirmation expired or was not completed. Try again.' });
    await settle();
    await see(page, {
      waiting: null,
      status: 'Canceled. Read from the device when ready.',
      failure: 'Device confirmation expired or was not completed. Try again.',
      primary: 'Read from device',
    });
    assert.deepEqual(problems, []);
  });
});
