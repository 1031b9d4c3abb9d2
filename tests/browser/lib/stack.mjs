// The runtime console's whole emulated stack for one test: the service emulator, the Tolva
// emulator on a pseudo-terminal and quorvex-test in a fresh home, all on 127.0.0.1, plus a
// browser pointed at the console.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { openBrowser, quorvexBin, repoRoot } from './harness.mjs';

const binDir = dirname(quorvexBin);
const startLimit = 15000; // ms for a program to print its first line
const answerLimit = 15000; // ms for a control line's answer (`await` waits up to its own bound)
const stopLimit = 5000; // ms for a program to end after SIGTERM

// The programs' durations are divided by this: a device confirmation of 30 s takes 3 s, a
// reconnection attempt comes every 300 ms and a heartbeat every second.
export const timeScale = '10';

// One line of a signed sample configuration under dev/samples/.
export function sample(name) {
  return readFileSync(join(repoRoot, 'dev', 'samples', name), 'utf8').split('\n')[0];
}

// A program whose standard output is read line by line; control lines go to its standard input
// and each gets the next line as its answer.
class program {
  constructor(name, args, env = {}) {
    const bin = join(binDir, name);
    if (!existsSync(bin)) throw new Error(`no ${name} at ${bin}: build it first`);
    this.name = name;
    this.child = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.waiting = [];
    this.err = '';
    let partial = '';
    this.child.stdout.on('data', (d) => {
      partial += d;
      const parts = partial.split('\n');
      partial = parts.pop();
      for (const line of parts) this.lines.push(line);
      this.wake();
    });
    this.child.stderr.on('data', (d) => (this.err += d));
    this.exited = new Promise((done) =>
      this.child.on('exit', (code, signal) => {
        this.wake();
        done({ code, signal });
      }),
    );
  }

  wake() {
    for (const w of this.waiting.splice(0)) w();
  }

  running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  // The next line of output; fails after `limit` ms or when the program has ended.
  async line(limit = answerLimit) {
    const until = Date.now() + limit;
    while (!this.lines.length) {
      if (!this.running()) throw new Error(`${this.name} ended: ${this.err}`);
      const left = until - Date.now();
      if (left <= 0) throw new Error(`${this.name} printed no line within ${limit} ms: ${this.err}`);
      await new Promise((done) => {
        const timer = setTimeout(done, left);
        this.waiting.push(() => {
          clearTimeout(timer);
          done();
        });
      });
    }
    return this.lines.shift();
  }

  // Sends one control line and gives its answer line.
  async control(line) {
    this.child.stdin.write(`${line}\n`);
    return this.line();
  }

  async stop() {
    if (this.running()) {
      this.child.kill('SIGTERM');
      const late = setTimeout(() => this.child.kill('SIGKILL'), stopLimit);
      await this.exited;
      clearTimeout(late);
    }
  }
}

// Commands named like the two tools, so that the console counts them as installed.
function standInTools(dir, names) {
  mkdirSync(dir, { recursive: true });
  for (const name of names) {
    writeFileSync(join(dir, name), '#!/bin/sh\nexit 0\n');
    chmodSync(join(dir, name), 0o755);
  }
}

// The user unit of automatic startup, as --install-auto leaves it in a home; the console reads
// only whether it is there.
export const autoStartUnit = '.config/systemd/user/app.quorvex.console.service';

// A systemctl that records each call in <dir>/systemctl.log and does nothing else, so that
// nothing real is installed or removed. While <dir>/systemctl-fails exists, every call fails
// with that file's text on standard error.
function recordingSystemctl(binDir, dir) {
  const script = [
    '#!/bin/sh',
    `dir='${dir}'`,
    'echo "systemctl $*" >> "$dir/systemctl.log"',
    'if [ -f "$dir/systemctl-fails" ]; then cat "$dir/systemctl-fails" >&2; exit 1; fi',
    'exit 0',
    '',
  ].join('\n');
  writeFileSync(join(binDir, 'systemctl'), script);
  chmodSync(join(binDir, 'systemctl'), 0o755);
}

// Starts the stack. Options: device (start the Tolva emulator; default true), tools (the stand-in
// commands on the console's path; default both), scale (the time scale; default timeScale, "1"
// runs at the real pace), autoStart (automatic startup installed in the home, with the recording
// systemctl on the console's path; default false). Gives the console's URL and home, the three
// programs (service, device, console) and stop(), which ends them and removes the folders.
export async function startStack({ device = true, tools = ['claude', 'codex'], scale = timeScale, autoStart = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'quorvex-browser-stack-'));
  const home = join(root, 'home');
  mkdirSync(home, { mode: 0o700 });
  const pathDir = join(root, 'bin');
  standInTools(pathDir, tools);
  if (autoStart) {
    mkdirSync(dirname(join(home, autoStartUnit)), { recursive: true });
    writeFileSync(join(home, autoStartUnit), '[Unit]\nDescription=QUORVEX console\n');
    recordingSystemctl(pathDir, root);
  }
  const started = [];
  const stack = { root, home, link: join(root, 'tolva') };
  // The systemctl calls made so far, one line each.
  stack.systemctlCalls = () => {
    const log = join(root, 'systemctl.log');
    return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
  };
  // Every systemctl call fails with this text from now on; null makes them succeed again.
  stack.failSystemctl = (text) => {
    const marker = join(root, 'systemctl-fails');
    if (text === null) rmSync(marker, { force: true });
    else writeFileSync(marker, text);
  };
  stack.stop = async () => {
    for (const p of started.reverse()) await p.stop();
    rmSync(root, { recursive: true, force: true });
  };
  // The Tolva emulator behind the link path, controlled on its standard input.
  stack.plugIn = async () => {
    const emulator = new program('tolva-emulator', ['--link', stack.link], { QUORVEX_TEST_TIME_SCALE: scale });
    started.push(emulator);
    const path = await emulator.line(startLimit);
    if (!path.startsWith('/dev/')) throw new Error(`tolva-emulator printed ${path}`);
    stack.device = emulator;
  };
  try {
    stack.service = new program('quorvex-service', ['--port', '0']);
    started.push(stack.service);
    stack.serviceBase = await stack.service.line(startLimit);
    if (device) await stack.plugIn();
    stack.console = new program('quorvex-test', ['--home', home, '--port', stack.link, '--no-open', '--ui-port', '0'], {
      QUORVEX_TEST_TIME_SCALE: scale,
      QUORVEX_TEST_SERVICE: stack.serviceBase,
      PATH: `${pathDir}:/usr/bin:/bin`,
    });
    started.push(stack.console);
    for (;;) {
      const found = /^Local Console: (http:\/\/127\.0\.0\.1:\d+)$/.exec(await stack.console.line(startLimit));
      if (found) {
        stack.url = found[1];
        break;
      }
    }
  } catch (err) {
    await stack.stop();
    throw err;
  }
  return stack;
}

// A configuration stored on the emulated device as a user does it without the page: the file
// copied onto its disk, then BOOT.
export async function storeOnDevice(stack, name) {
  await expectAnswer(stack.device, `usb-drop ${name} ${sample(name)}`, 'ok awaiting_confirmation');
  await expectAnswer(stack.device, 'press', 'ok import');
}

export async function expectAnswer(prog, line, answer) {
  const got = await prog.control(line);
  if (got !== answer) throw new Error(`${prog.name}: "${line.slice(0, 60)}" answered "${got}", not "${answer}"`);
}

// A settings file of the console's home, or null while it does not exist.
export function homeFile(stack, path) {
  const file = join(stack.home, path);
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
}

export function writeHomeFile(stack, path, text) {
  mkdirSync(dirname(join(stack.home, path)), { recursive: true });
  writeFileSync(join(stack.home, path), text);
}

// The stack and a browser for the length of a test; both are ended however it goes.
export async function withStack(t, fn, options) {
  const stack = await startStack(options);
  t.after(() => stack.stop());
  const browser = await openBrowser();
  t.after(() => browser.close());
  return fn({ ...browser, stack });
}
