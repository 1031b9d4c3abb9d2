// The console page's own behaviour: keyboard use of the help dialog and the menus, the loading
// and failure views, and the weight of a first load.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { measureFirstLoad, report } from './lib/firstload.mjs';
import { repoRoot, screenshot, withConsole } from './lib/harness.mjs';
import { eventually, focused, readView, see } from './lib/view.mjs';

test('help opens and closes with the keyboard, and focus moves into and out of it', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await page.goto(qv.url);
    await see(page, { title: 'Daily Dev', dialog: null });

    // Help is the first control of the page.
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { key: 'help', name: 'Help', inDialog: false });
    await page.keyboard.press('Enter');
    await see(page, { dialog: 'Set it up. Then close it.' });
    const dialog = page.getByRole('dialog', { name: 'Set it up. Then close it.' });
    assert.equal(await dialog.isVisible(), true);
    assert.equal((await focused(page)).inDialog, true);
    const text = await dialog.innerText();
    for (const part of ['Local Console', 'Restore original', 'interactive demo', 'isolated folder']) {
      assert.ok(text.includes(part), `help text lacks "${part}"`);
    }
    await screenshot(page, 'help');

    // The dialog is modal: Tab reaches its own controls and never the page behind it (past the
    // last control focus may rest on the browser itself, which reads as the body).
    const seen = new Set();
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      const f = await focused(page);
      if (f.inDialog) seen.add(f.name);
      else assert.equal(f.key, 'body', `focus left the dialog for ${f.key}`);
    }
    assert.deepEqual([...seen].sort(), ['Close help', 'Got it']);

    // Escape closes it, focus returns to Help, and the state keeps being drawn.
    await page.keyboard.press('Escape');
    await see(page, { dialog: null });
    assert.deepEqual(await focused(page), { key: 'help', name: 'Help', inDialog: false });

    // Again, closed through "Got it".
    await page.keyboard.press('Enter');
    await see(page, { dialog: 'Set it up. Then close it.' });
    await page.getByRole('button', { name: 'Got it' }).focus();
    await page.keyboard.press('Enter');
    await see(page, { dialog: null, title: 'Daily Dev' });
    assert.equal((await focused(page)).key, 'help');

    // A poll redraws the page while the dialog is open without closing it or moving focus.
    await page.getByRole('button', { name: 'Help' }).click();
    await see(page, { dialog: 'Set it up. Then close it.' });
    const before = await focused(page);
    await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
    await page.waitForTimeout(100); // its draw follows within milliseconds, and nothing marks it
    assert.equal((await readView(page)).dialog, 'Set it up. Then close it.');
    assert.deepEqual(await focused(page), before);
    await page.getByRole('button', { name: 'Close help' }).click();
    await see(page, { dialog: null });
    assert.deepEqual(problems, []);
  });
});

test('menus work from the keyboard and close on Escape or a press outside', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await page.goto(qv.url);
    await see(page, { title: 'Daily Dev' });
    const title = page.getByRole('button', { name: 'Daily Dev' });
    assert.equal(await title.getAttribute('aria-expanded'), 'false');

    // Arrow down opens the route menu on its first entry; arrows move, Escape returns.
    await title.focus();
    await page.keyboard.press('ArrowDown');
    await see(page, { menu: ['Saved routes', 'Daily Dev Codex ✓', 'Backup Route Codex'] });
    assert.equal(await title.getAttribute('aria-expanded'), 'true');
    assert.equal((await focused(page)).key, 'route-item:daily');
    await page.keyboard.press('ArrowDown');
    assert.equal((await focused(page)).key, 'route-item:backup');
    await page.keyboard.press('ArrowDown');
    assert.equal((await focused(page)).key, 'route-item:daily');
    await page.keyboard.press('End');
    assert.equal((await focused(page)).key, 'route-item:backup');
    await screenshot(page, 'route-menu');
    await page.keyboard.press('Escape');
    await see(page, { menu: null });
    assert.equal((await focused(page)).key, 'route-button');

    // Enter opens it on the selected route; choosing with Enter selects and closes.
    await page.keyboard.press('Enter');
    await see(page, { menu: ['Saved routes', 'Daily Dev Codex ✓', 'Backup Route Codex'] });
    assert.equal((await focused(page)).key, 'route-item:daily');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await see(page, {
      menu: null,
      title: 'Backup Route',
      status: 'Confirm on your device to preview the configuration.',
      primary: 'Read from device',
    });
    // Focus goes back to the menu's button once the choice has been drawn.
    await eventually(async () => assert.equal((await focused(page)).key, 'route-button'));

    // A press outside the selection closes the tool menu; one inside it does not.
    await page.getByRole('button', { name: 'Tool Codex' }).click();
    await see(page, { menu: ['Tool', 'Codex Saved on device ✓', 'Claude Code Saved on device'] });
    await page.locator('main .model').click();
    await see(page, { menu: ['Tool', 'Codex Saved on device ✓', 'Claude Code Saved on device'] });
    await page.locator('footer').click();
    await see(page, { menu: null, title: 'Backup Route' });

    // Tab leaves an open menu for the next control (View changes is disabled without a
    // preview) and closes the menu behind.
    await page.getByRole('button', { name: 'Tool Codex' }).click();
    await see(page, { menu: ['Tool', 'Codex Saved on device ✓', 'Claude Code Saved on device'] });
    assert.equal((await focused(page)).key, 'tool-item:codex');
    await page.keyboard.press('Tab');
    await see(page, { menu: null });
    assert.equal((await focused(page)).key, 'primary');
    assert.deepEqual(problems, []);
  });
});

test('a page that the console refuses at start shows the loading failure and Reconnect', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    // The browser keeps no session cookie (as one that refuses cookies would), so the console
    // itself refuses the token read.
    const pageFiles = (url) => !url.pathname.startsWith('/api/');
    const dropCookie = async (route) => {
      // Fetched from here, not through the browser, whose cookie jar would keep the cookie.
      const res = await fetch(route.request().url());
      const headers = Object.fromEntries([...res.headers].filter(([name]) => name !== 'set-cookie'));
      await route.fulfill({ status: res.status, headers, body: Buffer.from(await res.arrayBuffer()) });
    };
    await page.route(pageFiles, dropCookie);
    const refused = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/bootstrap');
    await page.goto(qv.url);
    assert.equal((await refused).status(), 403);
    assert.deepEqual(await (await refused).json(), { error: 'Open the local console again.' });
    await see(page, {
      eyebrow: 'Local Console',
      title: 'Open the setup tool.',
      failure: 'Open the local setup tool from your device.',
      buttons: ['Reconnect'],
      footer: null,
    });
    await screenshot(page, 'loading-failed');

    await page.unroute(pageFiles, dropCookie);
    await page.getByRole('button', { name: 'Reconnect' }).click();
    await see(page, { title: 'Daily Dev', failure: null, primary: 'Back up & apply' });
    assert.deepEqual(problems, []);
  });
});

test('a console that stops while the page is open shows the failure and keeps the last state', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await page.goto(qv.url);
    await see(page, { title: 'Daily Dev', status: 'Device confirmed this export' });
    await qv.stop();

    await see(page, {
      failure: 'The local tool has stopped. Open it again.',
      title: 'Daily Dev',
      status: 'Device confirmed this export',
      primary: 'Back up & apply',
    });
    await screenshot(page, 'console-stopped');

    // An action now fails at its fresh CSRF read and says how to recover.
    await page.getByRole('button', { name: 'Back up & apply' }).click();
    await see(page, { failure: 'Refresh this page to reconnect to the local tool.', primary: 'Back up & apply' });
    assert.deepEqual(problems, []);
  });
});

test('a poll that fails once leaves its failure on screen until the next action', async (t) => {
  await withConsole(t, async ({ page, context, problems, console: qv }) => {
    await page.goto(qv.url);
    await see(page, { title: 'Daily Dev', failure: null });

    // The session cookie is taken away until the console has refused one state read, then put
    // back: the reads after it succeed again.
    const statuses = [];
    page.on('response', (r) => {
      if (new URL(r.url()).pathname === '/api/state') statuses.push(r.status());
    });
    const cookies = await context.cookies();
    assert.equal(cookies.length, 1);
    await context.clearCookies();
    const refused = await page.waitForResponse(
      (r) => new URL(r.url()).pathname === '/api/state' && r.status() === 403,
    );
    await context.addCookies(cookies);
    assert.deepEqual(await refused.json(), { error: 'Open the local console again.' });
    await see(page, { failure: 'Open the local console again.', title: 'Daily Dev' });

    // The console's state changes behind the page; the next good poll draws it and the failure
    // stays. page.request carries the page's session cookie.
    const csrf = (await (await page.request.get(`${qv.url}/api/bootstrap`)).json()).csrf;
    const selected = await page.request.post(`${qv.url}/api/select`, {
      headers: { 'Content-Type': 'application/json', 'X-QUORVEX-CSRF': csrf },
      data: { profile_id: 'backup' },
    });
    assert.equal(selected.status(), 200);
    await see(page, { title: 'Backup Route', failure: 'Open the local console again.' });
    assert.equal(statuses.at(-1), 200, `state reads: ${statuses}`);

    // The next action clears it.
    await page.getByRole('button', { name: 'Read from device' }).click();
    await see(page, { failure: null, primary: 'Waiting for device… (disabled)' });
    assert.deepEqual(problems, []);
  });
});

test('the page fits a phone-sized window without sideways scrolling', async (t) => {
  await withConsole(t, async ({ page, problems, console: qv }) => {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(qv.url);
    await see(page, { title: 'Daily Dev', primary: 'Back up & apply' });
    await page.getByRole('button', { name: 'View changes' }).click();
    await see(page, { changes: ['Only connection settings change. Other settings stay as they are.', 'Route Not configured Daily Dev', 'Model Not configured demo-test-model', 'API credential Hidden Authorized · Hidden'] });
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    assert.equal(widths[0], widths[1], `page is ${widths[0]} px wide in a ${widths[1]} px window`);
    const title = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector('h1')).fontSize));
    assert.equal(title, 44);
    await screenshot(page, 'demo-narrow');
    assert.deepEqual(problems, []);
  });
});

test('the first load fetches every page module as JavaScript, stays under 200 KB and draws the state', async (t) => {
  await withConsole(t, async ({ page, context, problems, console: qv }) => {
    const load = await measureFirstLoad({ context, page, url: qv.url, drawn: () => see(page, { title: 'Daily Dev' }), reloads: 5 });
    report(t, 'demo', load);

    // The modules are served from the tree as they are, with no build step: every script under
    // assets/ is loaded (none is left behind unused), each as JavaScript, which a module needs;
    // beside them the one module the build writes, the system it was built for.
    const modules = readdirSync(join(repoRoot, 'web', 'assets')).filter((n) => n.endsWith('.js'));
    modules.push('platform.js');
    const scripts = load.files.filter((f) => f.path.endsWith('.js'));
    assert.deepEqual(scripts.map((f) => f.path).sort(), modules.map((n) => `/assets/${n}`).sort());
    for (const f of scripts) assert.equal(f.type, 'text/javascript; charset=utf-8', f.path);
    assert.ok(load.files.some((f) => f.path.endsWith('.woff2')), 'fonts were loaded');
    assert.ok(!load.files.some((f) => f.path.endsWith('.woff')), 'woff2 is preferred to woff');
    assert.ok(load.total < 200 * 1024, `first load transferred ${load.total} bytes`);
    assert.equal(typeof load.drawn, 'number');
    assert.deepEqual(problems, []);
  });
});
