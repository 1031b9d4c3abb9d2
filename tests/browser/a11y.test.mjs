// Accessibility of every view of the demo page and of the loading failure, checked with axe-core
// against WCAG 2.1 A and AA. The runtime view is checked in every phase by its own tests.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { addAxe, violations } from './lib/axe.mjs';
import { withConsole } from './lib/harness.mjs';
import { see } from './lib/view.mjs';

test('every view of the demo page passes the WCAG 2.1 AA checks', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await addAxe(page);
    const views = {};
    await page.goto(qv.url);

    await see(page, { title: 'Daily Dev', primary: 'Back up & apply' });
    views.ready = await violations(page);
    await page.getByRole('button', { name: 'View changes' }).click();
    await see(page, { status: 'Device confirmed this export' });
    views.changes = await violations(page);
    await page.getByRole('button', { name: 'Daily Dev' }).click();
    await see(page, { menu: ['Saved routes', 'Daily Dev Codex ✓', 'Backup Route Codex'] });
    views.routeMenu = await violations(page);
    await page.getByRole('menuitemradio', { name: /Backup Route/ }).click();
    await page.getByRole('button', { name: 'Read from device' }).click();
    await see(page, { primary: 'Waiting for device… (disabled)' });
    views.waiting = await violations(page);
    await page.getByRole('button', { name: 'Simulate BOOT press' }).click();
    await page.getByRole('button', { name: 'Back up & apply' }).click();
    await see(page, { primary: 'Close console' });
    views.applied = await violations(page);
    await page.getByRole('button', { name: 'Help' }).click();
    await see(page, { dialog: 'Set it up. Then close it.' });
    views.help = await violations(page);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Close console' }).click();
    await see(page, { title: 'See you next time.' });
    views.closed = await violations(page);

    assert.deepEqual(views, {
      ready: [],
      changes: [],
      routeMenu: [],
      waiting: [],
      applied: [],
      help: [],
      closed: [],
    });
    assert.deepEqual(problems, []);
  });
});

test('the loading failure view passes the WCAG 2.1 AA checks', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await addAxe(page);
    // The console stops between the page's token read and its first state read.
    await page.route(
      '**/api/state',
      async (route) => {
        await qv.stop();
        await route.continue();
      },
      { times: 1 },
    );
    await page.goto(qv.url);
    await see(page, { title: 'Open the setup tool.', failure: 'The local tool has stopped. Open it again.' });
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(problems, []);
  });
});
