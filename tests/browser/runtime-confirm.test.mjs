// Actions that end an ACTIVE connection ask first, naming the tools that go back to their earlier
// settings; Cancel sends nothing. Focus after "Scan to authorize" and "Apply" rests where a
// second Enter does nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { screenshotsAtSizes, withRuntime } from './lib/runtime.mjs';
import { expectAnswer, homeFile, storeOnDevice } from './lib/stack.mjs';
import { eventually, focused, see } from './lib/view.mjs';

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// The open confirmation as read: its name, its text and its buttons; null when none is open.
function readConfirm(page) {
  return page.evaluate(() => {
    const d = document.querySelector('dialog.confirm[open]');
    if (!d) return null;
    const clean = (el) => el.textContent.replace(/\s+/g, ' ').trim();
    return {
      title: clean(document.getElementById(d.getAttribute('aria-labelledby'))),
      text: clean(document.getElementById(d.getAttribute('aria-describedby'))),
      buttons: Array.from(d.querySelectorAll('button')).map(clean),
    };
  });
}

test('while ACTIVE, each action that ends the connection asks first and Cancel changes nothing; focus after authorize and apply takes no second Enter', async (t) => {
  await withRuntime(t, async ({ page, problems, stack, phases, posted }) => {
    await storeOnDevice(stack, 'codex.quorvex');
    await storeOnDevice(stack, 'two-routes.quorvex');
    await page.goto(stack.url);
    await see(page, { title: 'Sample Two Tools', primary: 'Scan to authorize' });

    // Enter on "Scan to authorize", and Enter again 0.4 s later: the authorization goes on.
    await page.getByRole('button', { name: 'Scan to authorize' }).focus();
    await page.keyboard.press('Enter');
    await see(page, { primary: 'Waiting… (disabled)' });
    await pause(400); // the moment a user's second press would come
    await page.keyboard.press('Enter');
    await pause(300); // a post would have left by now
    assert.deepEqual(posted.map((p) => p.action), ['authorize']);
    assert.equal((await focused(page)).key, 'status');
    assert.match(await stack.service.control('runtime-approve'), /^ok/);
    await expectAnswer(stack.device, 'await 5000', 'ok session');
    await expectAnswer(stack.device, 'press', 'ok session');
    await see(page, { connection: 'ACTIVE', primary: 'Apply to test folder' });

    // Enter on "Apply": the button goes, focus does not fall back to the page, and the next
    // Enter sends nothing.
    await page.getByRole('button', { name: 'Apply to test folder' }).focus();
    await page.keyboard.press('Enter');
    await see(page, { applyState: 'Applied to test folder.' });
    await eventually(async () => assert.equal((await focused(page)).key, 'status'));
    await page.keyboard.press('Enter');
    await pause(300); // a post would have left by now
    assert.deepEqual(posted.map((p) => p.action), ['authorize', 'apply']);
    const claude = homeFile(stack, '.claude/settings.json');
    const codex = homeFile(stack, '.codex/config.toml');
    assert.notEqual(claude, null);

    const text = (doing) => `${doing} ends this connection. Codex and Claude Code go back to their earlier settings.`;
    const cases = [
      {
        name: 'import',
        open: () => page.getByRole('button', { name: 'Import another configuration' }).focus().then(() => page.keyboard.press('Enter')),
        confirm: { title: 'Disconnect Codex and Claude Code?', text: text('Importing another configuration'), buttons: ['Cancel', 'Disconnect and import'] },
        back: 'import-more',
        close: 'Enter', // on Cancel, where focus starts
      },
      {
        name: 'restore',
        open: () => page.getByRole('button', { name: 'Restore original settings' }).click(),
        confirm: { title: 'Disconnect Codex and Claude Code?', text: text('Restoring the original settings'), buttons: ['Cancel', 'Disconnect and restore'] },
        back: 'restore',
        close: 'Escape',
      },
      {
        name: 'select',
        open: async () => {
          await page.getByRole('button', { name: 'Sample Two Tools' }).click();
          await page.getByRole('menuitemradio', { name: /Sample Codex/ }).click();
        },
        confirm: { title: 'Disconnect Codex and Claude Code?', text: text('Switching to Sample Codex'), buttons: ['Cancel', 'Disconnect and switch'] },
        back: 'config-button',
        close: 'Enter',
      },
    ];
    for (const c of cases) {
      const sent = posted.length;
      await c.open();
      await eventually(async () => assert.deepEqual(await readConfirm(page), c.confirm, c.name));
      assert.deepEqual(await focused(page), { key: 'confirm-cancel', name: 'Cancel', inDialog: true }, c.name);
      await phases.at(`confirm-${c.name}`, {});
      if (c.name === 'import') await screenshotsAtSizes(page, 'runtime-confirm');
      await page.keyboard.press(c.close);
      await eventually(async () => assert.equal(await readConfirm(page), null, c.name));
      assert.equal((await focused(page)).key, c.back, c.name);
      await pause(300); // a post would have left by now
      assert.equal(posted.length, sent, `${c.name}: ${JSON.stringify(posted.slice(sent))}`);
      await see(page, { connection: 'ACTIVE', title: 'Sample Two Tools', applyState: 'Applied to test folder.' });
      assert.equal(homeFile(stack, '.claude/settings.json'), claude, c.name);
      assert.equal(homeFile(stack, '.codex/config.toml'), codex, c.name);
    }

    // Confirmed, an import opens the file picker (the connection ends only once a file is sent).
    await page.getByRole('button', { name: 'Import another configuration' }).click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Disconnect and import' }).click();
    await chooser;
    assert.equal(await readConfirm(page), null);

    // Confirmed, a restore ends the connection and puts the files back.
    await page.getByRole('button', { name: 'Restore original settings' }).click();
    await page.getByRole('button', { name: 'Disconnect and restore' }).click();
    await see(page, { connection: 'LOCKED', status: 'Original computer settings restored.' });
    assert.deepEqual(posted.at(-1), { action: 'restore', body: {} });
    assert.equal(homeFile(stack, '.claude/settings.json'), null);
    // Unconnected, choosing another configuration asks nothing.
    await page.getByRole('button', { name: 'Sample Two Tools' }).click();
    await page.getByRole('menuitemradio', { name: /Sample Codex/ }).click();
    await see(page, { title: 'Sample Codex' });
    assert.equal(await readConfirm(page), null);
    assert.deepEqual(posted.at(-1), { action: 'select', body: { profile_id: 'sample-codex' } });
    phases.clean();
    assert.deepEqual(problems, []);
  });
});
