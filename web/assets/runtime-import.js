// Importing configuration files in the runtime view: the hidden file picker, a drop anywhere on
// the page, and the queue that sends the files one at a time.
import { act, draw, page } from './page.js';

const maxFiles = 8; // the device holds eight configurations
const maxBytes = 8192; // the console refuses a larger request body anyway

export const waitingPhases = ['importing', 'device_import', 'removing', 'awaiting_phone', 'awaiting_device'];

const say = {
  tooMany: 'Import up to eight configurations.',
  tooLarge: 'Configuration file is too large.',
  notSigned: 'Choose a signed .quorvex configuration file.',
};

let picker = null;
let reading = false; // a taken file is being read and checked, before its action is sent

// The file picker lives outside the drawn tree, so that no redraw replaces it while it is open.
export function openPicker() {
  if (!picker) {
    picker = document.createElement('input');
    picker.type = 'file';
    picker.accept = '.quorvex,.json';
    picker.multiple = true;
    picker.hidden = true;
    picker.addEventListener('change', () => {
      const files = Array.from(picker.files || []);
      picker.value = ''; // the same file may be chosen again
      choose(files);
    });
    document.body.append(picker);
  }
  picker.click();
}

function fail(text) {
  page.importFailure = text;
  page.importQueue = [];
  page.importSent = false;
  draw();
  return null;
}

function choose(files) {
  if (!files.length) return;
  page.importFailure = '';
  if (files.length > maxFiles) return fail(say.tooMany);
  page.importQueue.push(...files);
  draw();
}

export function stopImports() {
  page.importQueue = [];
  page.importSent = false;
}

// Called at every draw of a runtime state. A sent file is done once the console is back in
// "locked" without an error; a state error ends the queue.
export function advanceImports(s) {
  if (reading) return;
  if (page.importSent) {
    if (s.error) return stopImports();
    if (page.busy || s.phase !== 'locked') return;
    page.importSent = false;
  }
  if (!page.importQueue.length || page.busy) return;
  page.importSent = true;
  reading = true;
  const file = page.importQueue.shift();
  queueMicrotask(async () => {
    const configuration = await read(file);
    reading = false;
    if (configuration) send(file, configuration);
  });
}

// The file's signed envelope, or null after showing why it cannot be sent.
async function read(file) {
  if (file.size > maxBytes) return fail(say.tooLarge);
  let text;
  try {
    text = await file.text();
  } catch (err) {
    return fail(err.message);
  }
  let configuration;
  try {
    configuration = JSON.parse(text);
  } catch {
    return fail(say.notSigned); // not JSON at all: the same advice as a file of the wrong shape
  }
  const signed = (v) => typeof v === 'string' && v !== '';
  if (!configuration || typeof configuration !== 'object' || !signed(configuration.payload) || !signed(configuration.signature)) {
    return fail(say.notSigned);
  }
  return configuration;
}

async function send(file, configuration) {
  if (page.busy) {
    // Another action began while the file was read: it waits for the next turn.
    page.importQueue.unshift(file);
    page.importSent = false;
    return;
  }
  await act('import', { configuration }, fail);
}

function dropCounts() {
  const s = page.state;
  return Boolean(s && s.runtime === true && !page.closed && s.connected && !page.busy && !waitingPhases.includes(s.phase));
}

function carriesFiles(e) {
  return Boolean(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));
}

// Files dropped anywhere on the page. A drop that does not count is still taken from the
// browser, which would otherwise open the file in place of the console.
export function listenForDrops() {
  document.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = dropCounts() ? 'copy' : 'none';
    document.body.classList.toggle('dropping', dropCounts());
  });
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) document.body.classList.remove('dropping');
  });
  document.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    document.body.classList.remove('dropping');
    if (dropCounts()) choose(Array.from(e.dataTransfer.files));
  });
}
