// Shared fixtures of the browser tests: a quorvex demo console in a fresh home, and headless
// Chromium from Debian pointed at it, with nothing reaching past 127.0.0.1.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const quorvexBin = resolve(repoRoot, process.env.QUORVEX_BIN || 'build/bin/quorvex');
export const screenshotDir = resolve(repoRoot, process.env.QUORVEX_SCREENSHOTS || 'build/screenshots');
const chromiumBin = process.env.QUORVEX_CHROMIUM || '/usr/bin/chromium';

const startLimit = 15000; // ms for the console to print its address
const stopLimit = 5000; // ms for the console to end after SIGTERM

// Starts `quorvex --ui-demo` in a fresh temporary home on a free port. Gives the console's URL,
// its home, a promise of its exit and stop(). extraEnv reaches the child only (for example
// QUORVEX_TEST_TIME_SCALE, which divides the console's waits).
export async function startConsole(extraEnv = {}) {
  if (!existsSync(quorvexBin)) {
    throw new Error(`no quorvex program at ${quorvexBin}: build it first, or set QUORVEX_BIN`);
  }
  const home = mkdtempSync(join(tmpdir(), 'quorvex-browser-home-'));
  const child = spawn(quorvexBin, ['--ui-demo', '--home', home, '--no-open', '--ui-port', '0'], {
    env: { ...process.env, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
  const url = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`no console address within ${startLimit} ms:\n${out}${err}`)), startLimit);
    child.stdout.on('data', (d) => {
      out += d;
      const found = /Local Console: (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        done(found[1]);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`quorvex ended (${code ?? signal}) before printing its address:\n${out}${err}`));
    });
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const late = setTimeout(() => child.kill('SIGKILL'), stopLimit);
      await exited;
      clearTimeout(late);
    }
    rmSync(home, { recursive: true, force: true });
  };
  return { url, home, exited, stop, output: () => out + err };
}

// Headless Chromium in a fresh profile. Any request that is not to 127.0.0.1 is aborted, and
// page errors and Content-Security-Policy reports are collected in `problems`.
export async function openBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'quorvex-browser-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumBin,
    headless: true,
    viewport: { width: 1280, height: 860 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const problems = [];
  await context.route(/^(?!https?:\/\/127\.0\.0\.1[:/])/, (route) => {
    problems.push(`blocked request to ${route.request().url()}`);
    return route.abort();
  });
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
    if (/Content Security Policy/i.test(m.text())) problems.push(`csp: ${m.text()}`);
  });
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, problems, close };
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`), fullPage: true });
}

// One console and one browser for the length of a test; both are ended however it goes.
export async function withConsole(t, fn, extraEnv) {
  const console_ = await startConsole(extraEnv);
  t.after(() => console_.stop());
  const browser = await openBrowser();
  t.after(() => browser.close());
  return fn({ ...browser, console: console_ });
}
