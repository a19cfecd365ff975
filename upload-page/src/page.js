// The upload page's behaviour: the list of picked files, sending each file as
// a resumable upload (tus, through tus-js-client) to /api/tus/, two at a time,
// and the states that the page shows while it does. When the server has no
// room for another resumable upload (503 to its creation), that file goes as
// one form POST to /api/upload instead.
//
// The page's texts come with the page in window.PARLIX_TEXTS, in the page's
// language (the script section of src/texts.js, written into each page when
// it is built). File names are untrusted: they only ever go into
// textContent and attribute values set through the DOM.
import { Upload } from 'tus-js-client';
import { formatDuration, formatSize, parseAnswer, failureReason, storedNameFromHeader, storedNameOf } from './logic.js';

const T = window.PARLIX_TEXTS;

// How the uploads behave; exported through window.PARLIX_TUNING for tests
// that need a shorter stuck timeout.
const tuning = Object.assign(
  {
    endpoint: '/api/tus/',
    formEndpoint: '/api/upload',
    parallel: 2,
    // The whole rest of a file in one PATCH request: the server keeps what
    // reached it when a connection is cut, so smaller requests would gain
    // nothing but their round trips (a 1 GiB file in Chromium over loopback
    // took about 1.3x as long in 64 MiB requests as in one).
    chunkSize: Infinity,
    // Backoff between the attempts after a dropped connection; it starts
    // again from the first delay once the server's offset has moved on.
    retryDelays: [0, 1000, 2000, 4000, 8000, 15000, 30000, 30000, 30000],
    stuckAfterMs: 20000,
  },
  window.PARLIX_TUNING || {},
);

// Hands tus-js-client the File itself when a request sends the whole file.
// Chromium streams a File from disk inside its network process, while a
// slice of it (a Blob) is fed through the blob store first: a 1 GiB file sent
// as a slice took about 1.2x as long. A resumed upload still sends a slice.
const wholeFileReader = {
  openFile(file) {
    return Promise.resolve({
      size: file.size,
      slice(start, end) {
        const whole = start === 0 && end >= file.size;
        return Promise.resolve({ value: whole ? file : file.slice(start, end), done: end >= file.size });
      },
      close() {},
    });
  },
};

const fileInput = document.getElementById('fileInput');
const uploadArea = document.getElementById('uploadArea');
const fileListEl = document.getElementById('fileList');
const overallEl = document.getElementById('overall');
const progressBar = document.getElementById('progressBar');
const progressFill = document.getElementById('progressFill');
const overallText = document.getElementById('overallText');
const statusEl = document.getElementById('status');
const sendBtn = document.getElementById('sendBtn');
const retryBtn = document.getElementById('retryBtn');
const retryFailedBtn = document.getElementById('retryFailedBtn');
const sendMoreBtn = document.getElementById('sendMoreBtn');
const cancelBtn = document.getElementById('cancelBtn');
const targetEl = document.getElementById('target');

// The access key from the QR code's address, when the computer asks for one.
const accessKey = new URLSearchParams(window.location.search).get('k');

// The headers that carry the access key, when there is one.
function keyHeaders() {
  return accessKey ? { 'X-Parlix-Key': accessKey } : {};
}

// One entry per listed file: { file, state, sent, reason, storedName, upload, row }.
// state: 'waiting' | 'sending' | 'saved' | 'failed'.
let entries = [];
// 'picking' (the list may change), 'sending', 'done' (summary shown).
let phase = 'picking';
let stuck = false;
let lastProgressAt = 0;
let watchdog = null;
// Samples of (time, bytes sent) for the speed over the last few seconds.
let samples = [];

if (document.getElementById('hostName').textContent.trim() === '') targetEl.hidden = true;

function setStatus(text, kind) {
  statusEl.textContent = text;
  statusEl.className = kind ? 'status ' + kind : 'status';
}

function fill(text, values) {
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

function reasonText(reason, serverText) {
  if (reason === 'network') return T.networkError;
  if (reason === 'stuck') return T.stuck;
  if (reason === 'cancelled') return T.cancelled;
  if (reason && Object.prototype.hasOwnProperty.call(T.reasons, reason)) return T.reasons[reason];
  return serverText || T.uploadFailed;
}

// ------------------------------------------------------------------ the list

function makeBar(label) {
  const bar = document.createElement('div');
  bar.className = 'bar';
  bar.setAttribute('role', 'progressbar');
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', '100');
  bar.setAttribute('aria-valuenow', '0');
  bar.setAttribute('aria-label', label);
  const f = document.createElement('div');
  f.className = 'fill';
  bar.appendChild(f);
  return bar;
}

function renderFileList() {
  fileListEl.textContent = '';
  entries.forEach((entry, index) => {
    const row = document.createElement('li');
    row.className = 'file-item';
    const line = document.createElement('div');
    line.className = 'line';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = entry.file.name;
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = formatSize(entry.file.size);
    line.appendChild(name);
    line.appendChild(size);
    if (phase === 'picking') {
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'remove-btn';
      remove.setAttribute('data-index', String(index));
      remove.setAttribute('aria-label', T.removeFile + entry.file.name);
      remove.textContent = '\u00d7';
      line.appendChild(remove);
    }
    row.appendChild(line);
    if (phase !== 'picking') {
      const bar = makeBar(entry.file.name);
      const state = document.createElement('div');
      state.className = 'state';
      row.appendChild(bar);
      row.appendChild(state);
      entry.bar = bar;
      entry.stateEl = state;
    }
    entry.row = row;
    fileListEl.appendChild(row);
    updateRow(entry);
  });
}

function percentOf(entry) {
  return entry.file.size > 0 ? Math.round((entry.sent / entry.file.size) * 100) : 100;
}

// Every byte of the file has gone out and its answer is awaited: the
// computer is storing it (a big photo may take a while to recompress), which
// is no sign of a stuck connection.
function isSaving(entry) {
  return entry.state === 'sending' && entry.sent >= entry.file.size;
}

function updateRow(entry) {
  if (phase === 'picking' || !entry.stateEl) return;
  const saving = isSaving(entry);
  const showStuck = stuck && entry.state === 'sending' && !saving;
  entry.row.className = 'file-item ' + (showStuck ? 'stuck' : entry.state);
  entry.row.setAttribute('data-state', showStuck ? 'stuck' : saving ? 'saving' : entry.state);
  const pct = entry.state === 'saved' ? 100 : percentOf(entry);
  entry.bar.hidden = entry.state !== 'sending';
  entry.bar.setAttribute('aria-valuenow', String(pct));
  entry.bar.firstChild.style.width = pct + '%';
  let text;
  switch (entry.state) {
    case 'waiting':
      text = T.stateWaiting;
      break;
    case 'sending':
      text = showStuck ? T.stuck : saving ? T.saving : pct + '%';
      break;
    case 'saved':
      text =
        '\u2713 ' +
        (entry.storedName && entry.storedName !== entry.file.name ? T.savedAs + entry.storedName : T.stateSaved);
      break;
    default:
      text = '\u2717 ' + reasonText(entry.reason, entry.serverText);
  }
  entry.stateEl.textContent = text;
}

// The buttons and the pick area for the current phase.
function updateControls() {
  const locked = phase !== 'picking';
  fileInput.disabled = locked;
  uploadArea.classList.toggle('locked', locked);
  sendBtn.hidden = phase === 'done';
  sendBtn.disabled = phase !== 'picking' || entries.length === 0;
  cancelBtn.hidden = phase !== 'sending';
  retryBtn.hidden = !(phase === 'sending' && stuck);
  retryFailedBtn.hidden = !(phase === 'done' && entries.some((e) => e.state === 'failed'));
  sendMoreBtn.hidden = phase !== 'done';
  overallEl.hidden = phase === 'picking';
}

function addFiles(files) {
  if (phase !== 'picking') return;
  // A picked file is skipped when one listed before this pick has the same
  // name and size; files of one pick are not compared with each other.
  const listed = new Set(entries.map((e) => e.file.name + '_' + e.file.size));
  Array.from(files).forEach((file) => {
    if (!listed.has(file.name + '_' + file.size)) entries.push(newEntry(file));
  });
  renderFileList();
  updateControls();
  setStatus('', '');
}

function newEntry(file) {
  return { file, state: 'waiting', sent: 0, reason: '', serverText: '', storedName: '', upload: null };
}

fileInput.addEventListener('change', () => {
  addFiles(fileInput.files);
  fileInput.value = '';
});

fileListEl.addEventListener('click', (event) => {
  const button = event.target.closest('.remove-btn');
  if (!button || phase !== 'picking') return;
  entries.splice(Number(button.getAttribute('data-index')), 1);
  renderFileList();
  updateControls();
});

// Files dropped onto the pick area (a desktop browser).
['dragenter', 'dragover'].forEach((type) =>
  uploadArea.addEventListener(type, (event) => {
    event.preventDefault();
    if (phase === 'picking') uploadArea.classList.add('dragging');
  }),
);
['dragleave', 'drop'].forEach((type) =>
  uploadArea.addEventListener(type, () => uploadArea.classList.remove('dragging')),
);
uploadArea.addEventListener('drop', (event) => {
  event.preventDefault();
  if (event.dataTransfer && event.dataTransfer.files) addFiles(event.dataTransfer.files);
});

// ---------------------------------------------------------------- progress

function totals() {
  let sent = 0;
  let total = 0;
  entries.forEach((e) => {
    total += e.file.size;
    sent += e.state === 'saved' ? e.file.size : Math.min(e.sent, e.file.size);
  });
  return { sent, total };
}

function updateOverall() {
  const { sent, total } = totals();
  const pct = total > 0 ? Math.round((sent / total) * 100) : 100;
  progressBar.setAttribute('aria-valuenow', String(pct));
  progressFill.style.width = pct + '%';
  const now = Date.now();
  samples.push({ t: now, sent });
  while (samples.length > 2 && now - samples[0].t > 5000) samples.shift();
  let line = formatSize(sent) + T.ofTotal + formatSize(total);
  if (phase === 'sending' && samples.length > 1) {
    const first = samples[0];
    const seconds = (now - first.t) / 1000;
    const speed = seconds > 0.5 ? (sent - first.sent) / seconds : 0;
    if (speed > 0) {
      line += ' \u00b7 ' + formatSize(Math.round(speed)) + T.perSecond;
      line += ' \u00b7 ' + fill(T.timeLeft, { time: formatDuration((total - sent) / speed, T) });
    }
  }
  overallText.textContent = line;
  if (phase === 'sending' && !stuck && sent > 0) {
    const text = onlySaving() ? T.saving : T.uploadingPct + pct + '%';
    if (statusEl.textContent !== text) setStatus(text, 'uploading');
  }
}

function noteProgress() {
  lastProgressAt = Date.now();
  if (stuck) {
    stuck = false;
    entries.forEach(updateRow);
    updateControls();
  }
}

// True while every file in flight has gone out whole and waits for the
// computer to store it.
function onlySaving() {
  const inFlight = entries.filter((e) => e.state === 'sending');
  return inFlight.length > 0 && inFlight.every(isSaving);
}

function checkStuck() {
  if (phase !== 'sending' || stuck) return;
  // Only a file still going out can be stuck; one being stored is waited for.
  if (!entries.some((e) => e.state === 'sending' && !isSaving(e))) {
    if (onlySaving() && statusEl.textContent !== T.saving) setStatus(T.saving, 'uploading');
    return;
  }
  if (Date.now() - lastProgressAt < tuning.stuckAfterMs) return;
  stuck = true;
  entries.forEach(updateRow);
  updateControls();
  setStatus(T.stuck, 'error');
}

// ----------------------------------------------------------------- sending

function startNext() {
  if (phase !== 'sending') return;
  let active = entries.filter((e) => e.state === 'sending').length;
  for (const entry of entries) {
    if (active >= tuning.parallel) break;
    if (entry.state !== 'waiting') continue;
    active += 1;
    startUpload(entry);
  }
  if (active === 0) finish();
}

function finishEntry(entry, state, fields) {
  if (entry.state !== 'sending') return;
  Object.assign(entry, fields, { state });
  entry.upload = null;
  updateRow(entry);
  updateOverall();
  startNext();
}

function startUpload(entry) {
  entry.state = 'sending';
  entry.sent = 0;
  entry.reason = '';
  entry.serverText = '';
  updateRow(entry);
  const upload = new Upload(entry.file, {
    endpoint: tuning.endpoint,
    chunkSize: tuning.chunkSize,
    fileReader: wholeFileReader,
    retryDelays: tuning.retryDelays,
    metadata: { filename: entry.file.name },
    headers: keyHeaders(),
    // Re-picking the same file after a reload resumes it; a finished upload
    // is forgotten, and a cancelled one is gone from the server, so picking
    // it again starts anew.
    storeFingerprintForResuming: true,
    removeFingerprintOnSuccess: true,
    onShouldRetry(err) {
      // A JSON answer (a store failure, a refusal) is the server's last word
      // on this file; a dropped connection, a conflict over the offset or a
      // bare server error is worth another try.
      const res = err.originalResponse;
      const status = res ? res.getStatus() : 0;
      if (refusedCreation(err)) return false;
      if (res && parseAnswer(res.getBody())) return false;
      return status === 0 || status === 409 || status === 423 || status >= 500;
    },
    onProgress(bytesSent) {
      if (upload !== entry.upload) return;
      entry.sent = bytesSent;
      noteProgress();
      updateRow(entry);
      updateOverall();
    },
    onSuccess(payload) {
      if (upload !== entry.upload) return;
      const res = payload && payload.lastResponse;
      const answer = res ? parseAnswer(res.getBody()) : null;
      // When the answer to the last bytes was lost, the client asks again
      // with HEAD and learns that the server stored the file, and its name.
      let storedName = null;
      if (answer && answer.success === true) storedName = storedNameOf(answer);
      else if (res && !answer) storedName = storedNameFromHeader(res.getHeader('Parlix-Stored-Name'));
      if (storedName !== null) {
        entry.sent = entry.file.size;
        finishEntry(entry, 'saved', { storedName });
      } else {
        // The server holds every byte but never said the file was stored.
        finishEntry(entry, 'failed', { reason: failureReason(res ? res.getStatus() : 0, res ? res.getBody() : '') });
      }
    },
    onError(err) {
      if (upload !== entry.upload) return;
      if (refusedCreation(err)) {
        entry.upload = formUpload(entry);
        entry.upload.start();
        return;
      }
      const res = err && err.originalResponse;
      const status = res ? res.getStatus() : 0;
      const body = res ? res.getBody() : '';
      const answer = parseAnswer(body);
      finishEntry(entry, 'failed', {
        reason: res ? failureReason(status, body) : 'network',
        serverText: answer && typeof answer.error === 'string' ? answer.error : '',
      });
    },
  });
  entry.upload = upload;
  upload
    .findPreviousUploads()
    .then((previous) => {
      if (upload !== entry.upload) return;
      if (previous.length > 0) upload.resumeFromPreviousUpload(previous[0]);
      upload.start();
    })
    .catch(() => {
      if (upload === entry.upload) upload.start();
    });
}

// True when the server refused to create a resumable upload for lack of
// room (503): the file can still go as a form upload.
function refusedCreation(err) {
  const req = err && err.originalRequest;
  const res = err && err.originalResponse;
  return !!(req && res && req.getMethod() === 'POST' && res.getStatus() === 503);
}

// Sends the whole file in one multipart/form-data POST (field "files"), with
// the same start/abort as a resumable upload so that Retry and Cancel treat
// it alike; a cut connection starts the file over.
function formUpload(entry) {
  let xhr = null;
  const upload = {
    url: null,
    start() {
      if (xhr) xhr.abort();
      const req = new XMLHttpRequest();
      xhr = req;
      entry.sent = 0;
      req.open('POST', tuning.formEndpoint);
      for (const [name, value] of Object.entries(keyHeaders())) req.setRequestHeader(name, value);
      // Names the file to the computer even when the form is refused before
      // its part is read (too large, no key).
      req.setRequestHeader('Parlix-File-Names', encodeURIComponent(entry.file.name));
      req.upload.onprogress = (e) => {
        if (req !== xhr || upload !== entry.upload) return;
        entry.sent = e.loaded;
        noteProgress();
        updateRow(entry);
        updateOverall();
      };
      req.onload = () => {
        if (req !== xhr || upload !== entry.upload) return;
        const answer = parseAnswer(req.responseText);
        if (req.status === 200 && answer && answer.success === true) {
          entry.sent = entry.file.size;
          finishEntry(entry, 'saved', { storedName: storedNameOf(answer) });
          return;
        }
        finishEntry(entry, 'failed', {
          reason: failureReason(req.status, req.responseText),
          serverText: answer && typeof answer.error === 'string' ? answer.error : '',
        });
      };
      req.onerror = () => {
        if (req !== xhr || upload !== entry.upload) return;
        finishEntry(entry, 'failed', { reason: 'network' });
      };
      const form = new FormData();
      form.append('files', entry.file, entry.file.name);
      req.send(form);
    },
    abort() {
      if (xhr) {
        const req = xhr;
        xhr = null;
        req.abort();
      }
      return Promise.resolve();
    },
  };
  return upload;
}

function send(which) {
  phase = 'sending';
  stuck = false;
  which.forEach((e) => {
    e.state = 'waiting';
    e.sent = 0;
    e.reason = '';
  });
  samples = [];
  lastProgressAt = Date.now();
  renderFileList();
  updateControls();
  updateOverall();
  setStatus(T.uploading, 'uploading');
  if (!watchdog) watchdog = setInterval(checkStuck, 1000);
  startNext();
}

function finish() {
  if (phase !== 'sending') return;
  endSending('');
}

// Ends the sending phase and shows the summary, after prefix when given.
function endSending(prefix) {
  phase = 'done';
  stuck = false;
  clearInterval(watchdog);
  watchdog = null;
  showEnd(prefix);
}

function showEnd(prefix) {
  renderFileList();
  updateControls();
  updateOverall();
  showSummary(prefix);
}

function showSummary(prefix) {
  const saved = entries.filter((e) => e.state === 'saved').length;
  const failed = entries.filter((e) => e.state === 'failed').length;
  const text = failed === 0 ? saved + T.successSuffix : fill(T.summary, { saved, failed });
  setStatus(prefix ? prefix + '\n' + text : text, failed === 0 ? 'success' : 'error');
}

sendBtn.addEventListener('click', () => {
  if (phase !== 'picking' || entries.length === 0) return;
  send(entries);
});

retryBtn.addEventListener('click', () => {
  if (phase !== 'sending') return;
  // Drop the stalled requests and ask the server where each upload stands.
  stuck = false;
  lastProgressAt = Date.now();
  setStatus(T.uploading, 'uploading');
  entries
    .filter((e) => e.state === 'sending' && e.upload)
    .forEach((e) => {
      const upload = e.upload;
      upload.abort(false).then(() => {
        if (upload === e.upload && e.state === 'sending') upload.start();
      });
    });
  entries.forEach(updateRow);
  updateControls();
});

cancelBtn.addEventListener('click', () => {
  if (phase !== 'sending') return;
  entries.forEach((e) => {
    if (e.state !== 'sending' && e.state !== 'waiting') return;
    const upload = e.upload;
    e.upload = null;
    e.state = 'failed';
    e.reason = 'cancelled';
    if (upload) cancelUpload(e, upload);
  });
  endSending(T.cancelled);
});

// Stops an upload's requests and removes what the server staged of it. Its
// last bytes may have reached the server all the same: the answer to the
// DELETE then names the stored file, and the row says it was saved.
async function cancelUpload(entry, upload) {
  await upload.abort(false).catch(() => {});
  if (!upload.url) return;
  const headers = { 'Tus-Resumable': '1.0.0', ...keyHeaders() };
  // 423: the server has not yet seen the aborted request end, or it is
  // storing the file.
  for (const delay of [0, 250, 500, 1000, 2000, 4000, 8000]) {
    await new Promise((resolve) => setTimeout(resolve, delay));
    let res;
    try {
      res = await fetch(upload.url, { method: 'DELETE', headers });
    } catch (e) {
      continue;
    }
    if (res.status === 423) continue;
    const storedName = storedNameFromHeader(res.headers.get('Parlix-Stored-Name'));
    if (storedName !== null && entry.state === 'failed' && entry.reason === 'cancelled' && !entry.upload) {
      Object.assign(entry, { state: 'saved', reason: '', storedName, sent: entry.file.size });
      if (phase === 'done') showEnd(T.cancelled);
    }
    return;
  }
}

retryFailedBtn.addEventListener('click', () => {
  if (phase !== 'done') return;
  send(entries.filter((e) => e.state === 'failed'));
});

sendMoreBtn.addEventListener('click', () => {
  if (phase !== 'done') return;
  entries = [];
  phase = 'picking';
  renderFileList();
  updateControls();
  setStatus('', '');
});

updateControls();
