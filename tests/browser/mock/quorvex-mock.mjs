#!/usr/bin/env node
// A stand-in for `quorvex --ui-demo` that serves web/ and the demo console's HTTP interface with
// the same admission rules, statuses and state shapes, without touching any settings file.
// It lets the page be developed and its browser tests be checked where no quorvex build is at
// hand: QUORVEX_BIN=tests/browser/mock/quorvex-mock.mjs tests/browser/run
//
// Flags, as quorvex takes them: --ui-demo --home <dir> --no-open --ui-port <n>.
// QUORVEX_TEST_TIME_SCALE divides every wait, as it does for quorvex.
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const webRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'web');
const scale = Number(process.env.QUORVEX_TEST_TIME_SCALE) > 0 ? Number(process.env.QUORVEX_TEST_TIME_SCALE) : 1;
const ms = (seconds) => (seconds * 1000) / scale;
const exportWait = ms(30);
const planLife = ms(900);
const idleStop = ms(300);
const closeDelay = ms(1);

const flags = parseFlags(process.argv.slice(2));
const token = randomBytes(32).toString('hex');

const securityHeaders = {
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
  'X-Frame-Options': 'DENY',
  'Referrer-Policy': 'no-referrer',
  'Content-Security-Policy':
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; font-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'",
};

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.ico': 'image/vnd.microsoft.icon',
  '.txt': 'text/plain; charset=utf-8',
};

const routes = [
  { id: 'daily', name: 'Daily Dev', target_cli: 'codex', model: 'demo-test-model' },
  { id: 'backup', name: 'Backup Route', target_cli: 'codex', model: 'backup-model' },
  { id: 'claude', name: 'Claude Work', target_cli: 'claude-code', model: 'demo-claude-model' },
];
const profiles = {
  backup: { name: 'DEMO-Backup', target_cli: 'codex', model: 'backup-model' },
  claude: { name: 'DEMO-Claude', target_cli: 'claude-code', model: 'demo-claude-model' },
  daily: { name: 'DEMO-Codex', target_cli: 'codex', model: 'demo-test-model' },
};

// ---- The workflow

const demo = {
  state: {
    demo: true,
    isolated: true,
    device_id: 'DEMO-A7C2',
    connected: true,
    storage_locked: false,
    bound: true,
    selected_id: 'daily',
    active_id: 'daily',
    profiles: routes.map((r) => ({ ...r })),
    phase: 'idle',
    message: '',
    current_name: 'Not configured',
    backup_saved: false,
    installed: true,
  },
  current: { codex: ['Not configured', 'Not configured'], 'claude-code': ['Not configured', 'Not configured'] },
  plan: null,
  planDeadline: 0,
  backup: null, // { tool, name, model }
  pending: null, // { generation, press, cancel }
  generation: 0,
  lastAccess: Date.now(),
};

const consoleError = (text) => {
  const rows = [
    [['configuration changed'], 'Configuration changed since the preview. Read it again before applying.'],
    [['restore conflict'], 'These settings changed after setup. Restore stopped to preserve your edits.'],
    [['confirmation', 'deadline'], 'Device confirmation expired or was not completed. Try again.'],
    [['storage'], 'Storage is unavailable. Check the original TF card, then restart the device.'],
    [['symlink'], 'The configuration directory contains a symlink. Check it before trying again.'],
  ];
  for (const [words, user] of rows) if (words.some((w) => text.includes(w))) return user;
  return 'Could not complete this action. Check the device connection and configuration files.';
};

function toolOf(target) {
  return target === 'claude-code' ? 'claude-code' : 'codex';
}

// Stands in for the real settings edit: enough for a test to see that apply wrote the tool's
// file under the home and restore took it away again.
const settingsFile = (tool) => join(flags.home, tool === 'codex' ? '.codex/config.toml' : '.claude/settings.json');

function writeSettings(tool, profile) {
  mkdirSync(dirname(settingsFile(tool)), { recursive: true });
  const text = tool === 'codex'
    ? `model = "${profile.model}"\nmodel_provider = "${profile.name}"\n`
    : `${JSON.stringify({ env: { ANTHROPIC_MODEL: profile.model } }, null, 2)}\n`;
  writeFileSync(settingsFile(tool), text);
}

function clearPlan() {
  demo.plan = null;
  demo.planDeadline = 0;
  delete demo.state.preview;
}

function loadBackup(tool) {
  demo.state.backup_saved = Boolean(demo.backup && demo.backup.tool === tool);
}

function applyLapse() {
  if (demo.plan && Date.now() > demo.planDeadline) {
    clearPlan();
    demo.state.phase = 'idle';
    demo.state.message = 'Confirmation expired. Read from the device again.';
  }
}

function prepareProfile(generation, routeId) {
  if (generation !== demo.generation || demo.state.phase === 'closed') throw new Error('context canceled');
  const profile = profiles[routeId] || profiles.daily;
  const [currentName, currentModel] = demo.current[profile.target_cli];
  const route = demo.state.profiles.find((r) => r.id === routeId);
  const name = route ? route.name : profile.name;
  if (route) route.model = profile.model;
  demo.plan = { routeId, profile };
  demo.planDeadline = Date.now() + planLife;
  demo.state.current_name = currentName;
  demo.state.preview = {
    before_name: currentName,
    after_name: name,
    model: profile.model,
    target_cli: profile.target_cli,
    changes: [
      { field: 'Route', before: currentName, after: name },
      { field: 'Model', before: currentModel, after: profile.model },
      { field: 'API credential', before: 'Hidden', after: 'Authorized · Hidden' },
    ],
  };
  demo.state.phase = 'ready';
  demo.state.message = 'Device confirmed this export';
  delete demo.state.error;
}

const actions = {
  select(id) {
    if (demo.pending) throw new Error('device operation in progress');
    const route = demo.state.profiles.find((r) => r.id === id);
    if (!route) throw new Error('profile not on this device');
    clearPlan();
    Object.assign(demo.state, { selected_id: id, phase: 'idle', message: 'Confirm on your device to preview the configuration.', installed: true });
    delete demo.state.error;
    demo.state.current_name = demo.current[toolOf(route.target_cli)][0];
    loadBackup(toolOf(route.target_cli));
  },
  export(id) {
    const s = demo.state;
    if (demo.pending || s.phase === 'closed' || !s.connected || s.storage_locked || !s.bound || id !== s.selected_id) {
      throw new Error('device not ready');
    }
    const generation = ++demo.generation;
    clearPlan();
    delete s.error;
    s.phase = 'confirm_export';
    s.message = 'Confirm this export on your device.';
    const pending = { generation };
    const finish = (failure) => {
      clearTimeout(pending.timer);
      if (generation !== demo.generation) return;
      demo.pending = null;
      if (!failure || s.phase === 'closed') return;
      clearPlan();
      s.phase = 'idle';
      if (failure === 'canceled') {
        s.message = 'Canceled. Read from the device when ready.';
        delete s.error;
      } else {
        s.error = consoleError(failure);
      }
    };
    pending.press = () => {
      try {
        prepareProfile(generation, id);
        finish(null);
      } catch (err) {
        finish(err.message.includes('canceled') ? 'canceled' : err.message);
      }
    };
    pending.cancel = () => setTimeout(() => finish('canceled'), 50);
    pending.timer = setTimeout(() => finish('context deadline exceeded'), exportWait);
    demo.pending = pending;
  },
  'demo-confirm'() {
    if (!demo.pending) throw new Error('no demo confirmation pending');
    const { press } = demo.pending;
    demo.pending.press = () => {}; // one press per export; later ones are dropped
    setTimeout(press, 100);
  },
  apply() {
    if (demo.state.phase !== 'ready' || !demo.plan || Date.now() > demo.planDeadline) {
      clearPlan();
      throw new Error('export confirmation expired');
    }
    const { profile } = demo.plan;
    const tool = profile.target_cli;
    demo.backup = { tool, previous: demo.current[tool] };
    demo.current[tool] = [profile.name, profile.model];
    writeSettings(tool, profile);
    demo.state.backup_saved = true;
    demo.state.phase = 'applied';
    demo.plan = null;
    demo.planDeadline = 0;
    demo.state.message = 'Configuration saved. It stays active after you close this page.';
    delete demo.state.error;
  },
  restore() {
    if (demo.pending || !demo.backup || demo.state.phase === 'closed') throw new Error('no backup in this session');
    demo.current[demo.backup.tool] = demo.backup.previous;
    rmSync(settingsFile(demo.backup.tool), { force: true }); // the demo home starts without one
    clearPlan();
    const route = demo.state.profiles.find((r) => r.id === demo.state.selected_id);
    demo.state.current_name = demo.current[toolOf(route && route.target_cli)][0];
    demo.state.phase = 'restored';
    demo.backup = null;
    demo.state.backup_saved = false;
    delete demo.state.error;
  },
  cancel() {
    clearPlan();
    if (demo.pending) {
      demo.state.phase = 'canceling';
      demo.pending.cancel();
    }
  },
  reconnect() {
    if (demo.pending) throw new Error('operation pending');
  },
};

function snapshot() {
  demo.lastAccess = Date.now();
  applyLapse();
  return { ...demo.state, profiles: demo.state.profiles.map((r) => ({ ...r })) };
}

// ---- The server

const host = () => `127.0.0.1:${server.address().port}`;
const cookieName = () => `quorvex_session_${host().replace(/[.:]/g, '_')}`;

function sendJSON(res, status, value) {
  const body = JSON.stringify(value).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(`${body}\n`);
}

function sameSecret(given) {
  const a = Buffer.from(String(given ?? ''));
  const b = Buffer.from(token);
  return a.length === b.length && timingSafeEqual(a, b);
}

function sessionCookie(req) {
  for (const part of (req.headers.cookie || '').split(';')) {
    const at = part.indexOf('=');
    if (at > 0 && part.slice(0, at).trim() === cookieName()) return part.slice(at + 1).trim();
  }
  return null;
}

async function readBody(req, limit) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size <= limit) chunks.push(chunk);
  }
  return size > limit ? null : Buffer.concat(chunks).toString('utf8');
}

function decodeAction(text) {
  if (text === null) return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null) return { profile_id: '' };
  if (typeof value !== 'object' || Array.isArray(value)) return null;
  for (const key of Object.keys(value)) if (key !== 'profile_id') return null;
  if ('profile_id' in value && typeof value.profile_id !== 'string') return null;
  return { profile_id: value.profile_id || '' };
}

async function handle(req, res) {
  for (const [name, value] of Object.entries(securityHeaders)) res.setHeader(name, value);
  const origin = req.headers.origin;
  if (req.headers.host !== host() || (origin !== undefined && origin !== `http://${host()}`) || req.headers['sec-fetch-site'] === 'cross-site') {
    return sendJSON(res, 403, { error: 'Requests from other sites are blocked.' });
  }
  const path = new URL(req.url, `http://${host()}`).pathname;
  if (!path.startsWith('/api/')) return servePage(req, res, path);

  if (!sameSecret(sessionCookie(req))) return sendJSON(res, 403, { error: 'Open the local console again.' });
  if (req.method === 'GET' && path === '/api/bootstrap') return sendJSON(res, 200, { csrf: token });
  if (req.method === 'GET' && path === '/api/state') return sendJSON(res, 200, snapshot());
  if (req.method !== 'POST') return sendJSON(res, 405, { error: 'Method not supported.' });
  if (!sameSecret(req.headers['x-quorvex-csrf'])) return sendJSON(res, 403, { error: 'Session verification failed.' });
  const media = (req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  if (media !== 'application/json') return sendJSON(res, 415, { error: 'Request format not supported.' });
  const body = decodeAction(await readBody(req, 1024));
  if (!body) return sendJSON(res, 400, { error: 'Invalid request.' });

  const name = path.slice('/api/'.length);
  if (name === 'close') {
    demo.state.phase = 'closed';
    if (demo.pending) demo.pending.cancel();
    clearPlan();
    sendJSON(res, 200, { closed: true });
    setTimeout(stop, closeDelay);
    return;
  }
  if (!Object.hasOwn(actions, name)) return sendJSON(res, 404, { error: 'Action not found.' });
  try {
    actions[name](body.profile_id);
  } catch (err) {
    return sendJSON(res, 409, { error: consoleError(err.message) });
  }
  sendJSON(res, 200, snapshot());
}

async function servePage(req, res, path) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405);
    return res.end();
  }
  res.setHeader('Set-Cookie', `${cookieName()}=${token}; Path=/; HttpOnly; SameSite=Strict`);
  const file = normalize(path === '/' ? '/index.html' : path);
  let data;
  try {
    if (file.includes('..')) throw new Error('outside');
    data = await readFile(join(webRoot, file));
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    return res.end('404 page not found\n');
  }
  res.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream', 'Content-Length': data.length });
  res.end(req.method === 'HEAD' ? undefined : data);
}

function stop() {
  clearInterval(maintenance);
  server.close();
  server.closeAllConnections();
}

function parseFlags(args) {
  const out = { port: 0, home: '' };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--ui-port') out.port = Number(args[++i]);
    else if (args[i] === '--home') out.home = args[++i];
  }
  return out;
}

console.log('QUORVEX Host Tool v0.8.6-runtime.2 (browser-test stand-in)');
if (!flags.home) {
  console.error('QUORVEX: demo requires an explicit isolated --home directory');
  process.exit(1);
}
prepareProfile(0, 'daily');
loadBackup('codex');
const server = createServer((req, res) => {
  handle(req, res).catch(() => {
    if (!res.headersSent) sendJSON(res, 500, { error: 'Internal failure.' });
  });
});
const maintenance = setInterval(() => {
  applyLapse();
  if (Date.now() - demo.lastAccess > idleStop) stop();
}, 1000 / scale);
server.listen(flags.port, '127.0.0.1', () => {
  console.log(`Local Console: http://${host()}`);
  console.log('Interactive demo: writes only to the specified isolated folder.');
});
