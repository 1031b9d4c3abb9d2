// A first load of the console page with the browser's cache off: every response's size on the
// wire, and when the first state was drawn (the page's own performance mark) and the load
// event came. Then `reloads` more loads in the same browser, still uncached, whose drawing
// times leave out the browser's own start. A measurement for the record; the callers decide
// what to assert.
export async function measureFirstLoad({ context, page, url, drawn, reloads = 0 }) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const sizes = new Map();
  const urls = new Map();
  const types = new Map();
  cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, new URL(e.request.url).pathname));
  cdp.on('Network.loadingFinished', (e) => sizes.set(e.requestId, e.encodedDataLength));
  cdp.on('Network.responseReceived', (e) => types.set(e.requestId, e.response.headers['Content-Type']));

  await page.goto(url);
  await drawn();
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300); // the icon request follows the load

  const timing = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const mark = performance.getEntriesByName('quorvex:first-state')[0];
    return { drawn: mark ? mark.startTime : null, loaded: nav.loadEventEnd };
  });
  const files = [];
  let total = 0;
  for (const [id, bytes] of sizes) {
    const path = urls.get(id);
    if (path === '/api/state' && files.some((f) => f.path === '/api/state')) continue; // later polls
    files.push({ path, bytes, type: types.get(id) });
    total += bytes;
  }
  files.sort((a, b) => b.bytes - a.bytes);
  const again = [];
  for (let i = 0; i < reloads; i++) {
    await page.reload();
    const mark = await page.waitForFunction(() => performance.getEntriesByName('quorvex:first-state')[0]?.startTime);
    again.push(await mark.jsonValue());
  }
  await cdp.detach();
  return { files, total, ...timing, again: again.sort((a, b) => a - b) };
}

export function report(t, label, load) {
  for (const f of load.files) console.log(`first load (${label}): ${String(f.bytes).padStart(7)} bytes  ${f.path}`);
  t.diagnostic(
    `first load (${label}): ${load.total} bytes in ${load.files.length} requests; first state drawn at ` +
      `${load.drawn?.toFixed(1)} ms, load event at ${load.loaded.toFixed(1)} ms`,
  );
  if (load.again.length) {
    const median = load.again[Math.floor(load.again.length / 2)];
    t.diagnostic(
      `reloads (${label}): first state drawn at ${load.again.map((ms) => ms.toFixed(0)).join(', ')} ms; ` +
        `median ${median.toFixed(1)} ms`,
    );
  }
}
