// Steps that the runtime view's tests share: phases checked as they are reached, files dropped
// on the page, the actions that the page posts, and an authorization run to its end.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { addAxe, violations } from './axe.mjs';
import { screenshot } from './harness.mjs';
import { layoutAtSizes, windowSizes } from './layout.mjs';
import { expectAnswer, withStack } from './stack.mjs';
import { see } from './view.mjs';

// The stack and a browser, with axe ready in the page and the page's action posts recorded.
export async function withRuntime(t, fn, options) {
  return withStack(
    t,
    async (env) => {
      await addAxe(env.page);
      const posted = [];
      env.page.on('request', (r) => {
        const path = new URL(r.url()).pathname;
        if (r.method() === 'POST' && path.startsWith('/api/')) posted.push({ action: path.slice(5), body: r.postDataJSON() });
      });
      return fn({ ...env, posted, phases: phases(env.page) });
    },
    options,
  );
}

// Each phase that a test reaches: waited for, saved as a screenshot, checked with axe and its
// layout checked at a laptop-sized and a phone-sized window. clean() asserts that none had a
// violation or a layout fault.
function phases(page) {
  const found = {};
  return {
    async at(name, expected, timeout) {
      const view = await see(page, expected, timeout);
      await screenshot(page, `runtime-${name}`);
      found[name] = { axe: await violations(page), ...(await layoutAtSizes(page)) };
      return view;
    },
    clean() {
      const none = { axe: [], laptop: [], phone: [] };
      assert.deepEqual(found, Object.fromEntries(Object.keys(found).map((name) => [name, none])));
    },
  };
}

// Drops files ({name, text}) on the page as a desktop does: a drag over it, then the drop.
export async function dropFiles(page, files) {
  const dataTransfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([f.text], f.name, { type: 'application/json' }));
    return dt;
  }, files);
  await page.dispatchEvent('main', 'dragover', { dataTransfer });
  await page.dispatchEvent('main', 'drop', { dataTransfer });
}

export const scanToAuthorize = 'Scan the device QR code, or open authorization on this computer.';
export const activeMessage = 'ACTIVE. Keep your Tolva connected to use this configuration.';

// From "Scan to authorize" to the phase "ready": the phone's approval through the service
// emulator's control, then BOOT on the device.
export async function authorize(page, stack) {
  await page.getByRole('button', { name: /^(Scan to authorize|Try again)$/ }).click();
  await see(page, { authorize: scanToAuthorize });
  assert.match(await stack.service.control('runtime-approve'), /^ok/);
  await expectAnswer(stack.device, 'await 5000', 'ok session');
  await expectAnswer(stack.device, 'press', 'ok session');
  await see(page, { status: activeMessage, connection: 'ACTIVE' });
}

// Full-page screenshots of the view as it is now at each window size (<name>-laptop.png,
// <name>-phone.png); the window's size is put back afterwards.
export async function screenshotsAtSizes(page, name) {
  const before = page.viewportSize();
  for (const [size, viewport] of Object.entries(windowSizes)) {
    await page.setViewportSize(viewport);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await screenshot(page, `${name}-${size}`);
  }
  await page.setViewportSize(before);
}

// One model request to the console's relay as a tool sends it, with the local token of the
// home; gives the response (its body not read).
export function relayRequest(stack, path, body) {
  const token = readFileSync(join(stack.home, '.quorvex', 'local-connection-token'), 'utf8').trim();
  return fetch(`${stack.url}${path}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}
