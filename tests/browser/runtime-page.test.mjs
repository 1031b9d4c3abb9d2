// The runtime view's own controls: help and the public device identity by keyboard, the tool
// selection before any authorization, and the weight of a first load.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { measureFirstLoad, report } from './lib/firstload.mjs';
import { withRuntime } from './lib/runtime.mjs';
import { autoStartUnit, homeFile, storeOnDevice } from './lib/stack.mjs';
import { focused, readView, see } from './lib/view.mjs';

const helpTitle = 'Your configuration. Your Tolva.';

test('help and the public device identity work from the keyboard, and focus moves into and out of the dialog', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases }) => {
    await storeOnDevice(stack, 'two-routes.quorvex');
    await page.goto(stack.url);
    await see(page, { title: 'Sample Two Tools', dialog: null });

    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { key: 'help', name: 'Help', inDialog: false });
    await page.keyboard.press('Enter');
    await see(page, { dialog: helpTitle });
    assert.equal((await focused(page)).inDialog, true);
    const dialog = page.getByRole('dialog', { name: helpTitle });
    const text = await dialog.innerText();
    // The Linux build's help: the program under test is one.
    assert.ok(!/Mac|QUORVEX\.app|QUORVEX-APP/.test(text), `the Linux help names the Mac: ${text}`);
    for (const part of [
      'On Linux, run quorvex-setup once, or quorvex --install-auto.',
      'A systemd user unit then starts this console',
      'wait for SAVED',
      'Stop connection ends the authorization',
      'Connection diagnostics',
      'Console version: 0.8.6-runtime.2',
      'No connection issue recorded in this run.',
      'Never share the authorization link.',
      'Run quorvex --install-auto to enable automatic startup on this computer.',
      'Hardware support',
    ]) {
      assert.ok(text.includes(part), `help text lacks "${part}"`);
    }

    // Modal: Tab reaches the dialog's own controls and never the page behind it. The dialog
    // itself takes focus too, as a box that scrolls with the arrow keys.
    const seen = new Set();
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      const f = await focused(page);
      if (f.inDialog) seen.add(f.key === 'dialog' ? '(the dialog)' : f.name);
      else assert.equal(f.key, 'body', `focus left the dialog for ${f.key}`);
    }
    assert.deepEqual([...seen].sort(), ['(the dialog)', 'Close', 'Close help', 'Show public device identity']);

    // The identity, as the console gives it, indented by two blanks.
    const identity = await (await page.request.get(`${stack.url}/api/identity`)).json();
    assert.equal(identity.device_id, 'tolva-emulator-0001');
    assert.match(identity.public_key, /^-----BEGIN PUBLIC KEY-----/);
    await page.getByRole('button', { name: 'Show public device identity' }).focus();
    await page.keyboard.press('Enter');
    await page.locator('dialog pre').waitFor();
    assert.equal(await page.locator('dialog pre').textContent(), JSON.stringify(identity, null, 2));
    assert.equal((await focused(page)).name, 'Show public device identity');
    await phases.at('help', { dialog: helpTitle });

    // Escape closes it and focus returns to Help; "Close" does the same.
    await page.keyboard.press('Escape');
    await see(page, { dialog: null });
    assert.deepEqual(await focused(page), { key: 'help', name: 'Help', inDialog: false });
    await page.keyboard.press('Enter');
    await see(page, { dialog: helpTitle });
    await page.getByRole('button', { name: 'Close', exact: true }).focus();
    await page.keyboard.press('Enter');
    await see(page, { dialog: null, title: 'Sample Two Tools' });
    assert.equal((await focused(page)).key, 'help');

    // Help pressed again before the close event of the dialog arrives (a busy machine, a quick
    // hand): the dialog stays open once that event has come.
    const stayedOpen = await page.evaluate(() => new Promise((resolve) => {
      const dialog = document.querySelector('dialog.help');
      const help = document.querySelector('[data-key="help"]');
      help.click();
      dialog.addEventListener('close', () => setTimeout(() => resolve(dialog.open), 0), { once: true });
      dialog.close();
      help.click();
    }));
    assert.equal(stayedOpen, true, 'a late close event closed the help opened again');
    await see(page, { dialog: helpTitle });
    await page.keyboard.press('Escape');
    await see(page, { dialog: null });
    phases.clean();
    assert.deepEqual(problems, []);
  });
});

test('Turn off automatic startup in help removes the user unit, and a failed removal is shown in help', async (t) => {
  await withRuntime(
    t,
    async ({ page, problems, stack, phases, posted }) => {
      await page.goto(stack.url);
      await see(page, { primary: 'Import configuration' });
      await page.getByRole('button', { name: 'Help' }).click();
      await see(page, { dialog: helpTitle });
      const dialog = page.getByRole('dialog', { name: helpTitle });
      const section = dialog.locator('.help-section', { hasText: 'Automatic startup' });
      assert.equal(await section.locator('p').first().innerText(), 'Enabled on this computer by the systemd user unit app.quorvex.console.service. Closing this page keeps QUORVEX running.');
      const turnOff = dialog.getByRole('button', { name: 'Turn off automatic startup' });
      await phases.at('help-auto-start', { dialog: helpTitle });

      // The job manager refuses: the failure is shown inside the dialog, and nothing changes.
      stack.failSystemctl('Failed to connect to bus: No medium found');
      await turnOff.click();
      await dialog.getByRole('alert').waitFor();
      assert.equal(
        await dialog.getByRole('alert').innerText(),
        'systemctl --user disable exited with status 1: Failed to connect to bus: No medium found',
      );
      // Shown in its own section, with focus back on the button.
      assert.equal(await section.getByRole('alert').count(), 1);
      assert.equal((await focused(page)).key, 'disable-auto-start');
      assert.equal((await readView(page)).dialog, helpTitle);
      assert.notEqual(homeFile(stack, autoStartUnit), null);
      assert.equal((await (await page.request.get(`${stack.url}/api/state`)).json()).auto_start, true);
      await phases.at('help-auto-start-failed', { dialog: helpTitle });

      // Again, with the job manager answering: the unit is disabled and its file deleted, and the
      // help says how to turn it on again. The dialog stays open and keeps focus.
      stack.failSystemctl(null);
      await turnOff.click();
      await section.getByText('Run quorvex --install-auto to enable automatic startup on this computer.').waitFor();
      assert.equal(await turnOff.count(), 0);
      assert.equal(await dialog.getByRole('alert').count(), 0);
      assert.equal((await focused(page)).inDialog, true);
      assert.equal(homeFile(stack, autoStartUnit), null);
      assert.deepEqual(stack.systemctlCalls(), [
        'systemctl --user disable app.quorvex.console.service',
        'systemctl --user disable app.quorvex.console.service',
      ]);
      assert.deepEqual(posted.filter((p) => p.action === 'disable-auto-start'), [
        { action: 'disable-auto-start', body: {} },
        { action: 'disable-auto-start', body: {} },
      ]);
      assert.equal((await (await page.request.get(`${stack.url}/api/state`)).json()).auto_start, false);
      await phases.at('help-auto-start-off', { dialog: helpTitle });
      phases.clean();
      assert.deepEqual(problems, []);
    },
    { autoStart: true },
  );
});

test('before authorization the tool selection is saved for later, with the hint for each case', async (t) => {
  await withRuntime(
    t,
    async ({ page, problems, stack, phases, posted }) => {
      await storeOnDevice(stack, 'two-routes.quorvex');
      await page.goto(stack.url);
      // Neither tool is installed and nothing was chosen yet: the console says so.
      await phases.at('tools-missing', {
        title: 'Sample Two Tools',
        tools: ['Codex', 'Claude Code'],
        hint: 'Remembered on this computer. Applies after authorization.',
        toolsError: 'Install a supported tool before using this configuration.',
        footer: 'Some tools not detected · Authorization required · Local Console',
      });
      const saveButton = page.getByRole('button', { name: 'Save changes' });
      assert.equal(await saveButton.count(), 0);

      // A change survives the polls, and hides the console's error until it is saved.
      await page.getByRole('checkbox', { name: 'Codex' }).check();
      await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
      await phases.at('tools-changed', {
        tools: ['Codex ✓', 'Claude Code'],
        hint: 'Save your selection. It applies automatically after authorization.',
        toolsError: null,
        primary: 'Scan to authorize',
      });
      await saveButton.click();
      await see(page, {
        tools: ['Codex ✓', 'Claude Code'],
        hint: 'Saved on this computer. Applies after authorization.',
        toolsError: null,
      });
      assert.deepEqual(posted.at(-1).body.tools, ['codex']);
      assert.equal(homeFile(stack, '.quorvex/automatic-tools.json'), '["codex"]\n');

      // Unticking the saved tool leaves nothing to save.
      await page.getByRole('checkbox', { name: 'Codex' }).uncheck();
      await phases.at('tools-none', {
        hint: 'Choose at least one tool. Use Stop connection to disconnect all tools.',
        primary: 'Scan to authorize',
      });
      assert.equal(await saveButton.isDisabled(), true);

      // Both, in route order, whatever the order of the ticks.
      await page.getByRole('checkbox', { name: 'Claude Code' }).check();
      await page.getByRole('checkbox', { name: 'Codex' }).check();
      await saveButton.click();
      await see(page, { tools: ['Codex ✓', 'Claude Code ✓'], hint: 'Saved on this computer. Applies after authorization.' });
      assert.deepEqual(posted.at(-1).body.tools, ['codex', 'claude-code']);

      // A new page finds the choice remembered.
      await page.reload();
      await see(page, { tools: ['Codex ✓', 'Claude Code ✓'], hint: 'Remembered on this computer. Applies after authorization.' });
      phases.clean();
      assert.deepEqual(problems, []);
    },
    { tools: [] },
  );
});

test('the runtime view\'s first load stays under 200 KB, fonts included', async (t) => {
  // At the real pace: a console that polls its device ten times a second is not what users load.
  await withRuntime(t, async ({ page, context, problems, stack }) => {
    await storeOnDevice(stack, 'two-routes.quorvex');
    const load = await measureFirstLoad({ context, page, url: stack.url, drawn: () => see(page, { title: 'Sample Two Tools' }), reloads: 5 });
    report(t, 'runtime', load);
    assert.ok(load.total < 200 * 1024, `first load transferred ${load.total} bytes`);
    assert.equal(typeof load.drawn, 'number');
    assert.equal((await readView(page)).primary, 'Scan to authorize');
    assert.deepEqual(problems, []);
  }, { scale: '1' });
});
