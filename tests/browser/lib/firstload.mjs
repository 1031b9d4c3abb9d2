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
  // The icon is asked for after the load event: the measurement waits for its end.
  let iconDone;
  const icon = new Promise((done) => (iconDone = done));
  const isIcon = (id) => urls.get(id) === '/favicon.ico';
  cdp.on('Network.loadingFinished', (e) => {
    sizes.set(e.requestId, e.encodedDataLength);
    if (isIcon(e.requestId)) iconDone();
  });
  cdp.on('Network.loadingFailed', (e) => isIcon(e.requestId) && iconDone());
  cdp.on('Network.responseReceived', (e) => types.set(e.requestId, e.response.headers['Content-Type']));

  await page.goto(url);
  await drawn();
  await page.evaluate(() => document.fonts.ready);
  await icon;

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
  const steps = [];
  for (let i = 0; i < reloads; i++) {
    await page.reload();
    const mark = await page.waitForFunction(() => performance.getEntriesByName('quorvex:first-state')[0]?.startTime);
    again.push(await mark.jsonValue());
    steps.push(await loadSteps(page));
  }
  await cdp.detach();
  return { files, total, ...timing, again: again.sort((a, b) => a - b), steps };
}

// When each part of one load was there, in ms from the navigation's start: the document, the
// stylesheet, the last module, the token and the first state, and the first drawn state.
function loadSteps(page) {
  return page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const resources = performance.getEntriesByType('resource');
    const end = (test) => Math.max(0, ...resources.filter((r) => test(new URL(r.name).pathname)).map((r) => r.responseEnd));
    return {
      document: nav.responseEnd,
      stylesheet: end((p) => p.endsWith('.css')),
      modules: end((p) => p.endsWith('.js')),
      token: end((p) => p === '/api/bootstrap'),
      state: end((p) => p === '/api/state'),
      drawn: performance.getEntriesByName('quorvex:first-state')[0].startTime,
    };
  });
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
    for (const s of load.steps) {
      const parts = Object.entries(s).map(([name, ms]) => `${name} ${ms.toFixed(0)}`);
      console.log(`reload steps (${label}), ms: ${parts.join(', ')}`);
    }
  }
}
