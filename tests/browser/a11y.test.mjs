// Accessibility of every view of the demo page and of the loading failure, checked with axe-core
// against WCAG 2.1 A and AA, and their layout at a laptop-sized and a phone-sized window. The
// runtime view is checked in every phase by its own tests.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { addAxe, violations } from './lib/axe.mjs';
import { screenshot, withConsole } from './lib/harness.mjs';
import { layoutAtSizes } from './lib/layout.mjs';
import { see } from './lib/view.mjs';

test('every view of the demo page passes the WCAG 2.1 AA checks and keeps its layout at laptop and phone sizes', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await addAxe(page);
    const views = {};
    const check = async (name) => {
      views[name] = { axe: await violations(page), ...(await layoutAtSizes(page)) };
    };
    await page.goto(qv.url);

    await see(page, { title: 'Daily Dev', primary: 'Back up & apply' });
    await check('ready');
    await page.getByRole('button', { name: 'View changes' }).click();
    await see(page, { status: 'Device confirmed this export' });
    await check('changes');
    await page.getByRole('button', { name: 'Daily Dev' }).click();
    await see(page, { menu: ['Saved routes', 'Daily Dev Codex ✓', 'Backup Route Codex'] });
    await check('routeMenu');
    await page.getByRole('menuitemradio', { name: /Backup Route/ }).click();
    await see(page, { primary: 'Read from device' });
    await check('idle');
    await page.getByRole('button', { name: 'Read from device' }).click();
    await see(page, { primary: 'Waiting for device… (disabled)' });
    await check('waiting');
    await page.getByRole('button', { name: 'Simulate BOOT press' }).click();
    await page.getByRole('button', { name: 'Back up & apply' }).click();
    await see(page, { primary: 'Close console' });
    await check('applied');
    await page.getByRole('button', { name: 'Restore original' }).click();
    await see(page, { eyebrow: 'Original configuration restored', primary: 'Read from device' });
    await screenshot(page, 'demo-restored');
    await check('restored');
    await page.getByRole('button', { name: 'Read from device' }).click();
    await page.getByRole('button', { name: 'Simulate BOOT press' }).click();
    await page.getByRole('button', { name: 'Back up & apply' }).click();
    await see(page, { primary: 'Close console' });
    await page.getByRole('button', { name: 'Help' }).click();
    await see(page, { dialog: 'Set it up. Then close it.' });
    await check('help');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Close console' }).click();
    await see(page, { title: 'See you next time.', device: null });
    await check('closed');

    const clean = { axe: [], laptop: [], phone: [] };
    assert.deepEqual(views, {
      ready: clean,
      changes: clean,
      routeMenu: clean,
      idle: clean,
      waiting: clean,
      applied: clean,
      restored: clean,
      help: clean,
      closed: clean,
    });
    assert.deepEqual(problems, []);
  });
});

test('the loading failure view passes the WCAG 2.1 AA checks and keeps its layout', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await addAxe(page);
    // The console stops once it has answered the page's token read and before its first state
    // read (the page sends both at once).
    const token = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/bootstrap');
    await page.route(
      '**/api/state',
      async (route) => {
        await token;
        await qv.stop();
        await route.continue();
      },
      { times: 1 },
    );
    await page.goto(qv.url);
    await see(page, { title: 'Open the setup tool.', failure: 'The local tool has stopped. Open it again.' });
    assert.deepEqual({ axe: await violations(page), ...(await layoutAtSizes(page)) }, { axe: [], laptop: [], phone: [] });
    assert.deepEqual(problems, []);
  });
});
