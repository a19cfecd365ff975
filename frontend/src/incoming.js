import { sizeText } from './sizeText.js';

// The uploads in flight, as the "upload:progress" events tell them: one row
// per upload id, dropped when its request is done (the file then shows as a
// history or failure row), grouped per phone for the view.

const isText = (v) => typeof v === 'string';
const isCount = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;

// The rows after one event: a new map, rows otherwise kept as they were.
export function applyProgress(rows, event) {
  if (!event || !isText(event.id) || event.id === '') return rows;
  const next = new Map(rows);
  if (event.phase === 'done') {
    next.delete(event.id);
    return next;
  }
  next.set(event.id, {
    id: event.id,
    fileName: isText(event.fileName) ? event.fileName : '',
    device: isText(event.device) ? event.device : '',
    ip: isText(event.ip) ? event.ip : '',
    received: isCount(event.received) ? event.received : 0,
    total: isCount(event.total) ? event.total : 0,
    bytesPerSecond: isCount(event.bytesPerSecond) ? event.bytesPerSecond : 0,
    secondsLeft: typeof event.secondsLeft === 'number' ? event.secondsLeft : -1,
    paused: event.phase === 'paused',
  });
  return next;
}

// The rows grouped per phone (its address and its device label), the groups
// and the rows in the order they first appeared.
export function groupIncoming(rows) {
  const groups = new Map();
  for (const row of rows.values()) {
    const key = `${row.ip}\n${row.device}`;
    if (!groups.has(key)) groups.set(key, { key, ip: row.ip, device: row.device, rows: [] });
    groups.get(key).rows.push(row);
  }
  return [...groups.values()];
}

// The heading of a phone's group: "iPhone · Safari — 192.168.1.20".
export function phoneTitle(group) {
  if (group.device === '') return group.ip;
  if (group.ip === '') return group.device;
  return `${group.device} — ${group.ip}`;
}

// The time left in words: under a minute in seconds, then minutes, then
// hours and minutes; '' when it cannot be told.
export function timeLeftText(seconds, t) {
  if (typeof seconds !== 'number' || seconds < 0) return '';
  if (seconds < 60) return t('secondsLeft').replace('{n}', String(Math.round(seconds)));
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return t('minutesLeft').replace('{n}', String(minutes));
  return t('hoursLeft')
    .replace('{h}', String(Math.floor(minutes / 60)))
    .replace('{n}', String(minutes % 60));
}

// The line under a row's name: "12.3 MB of 200.0 MB · 4.8 MB/s · about 39 s
// left", or for a paused upload the bytes and the word that it waits.
export function progressText(row, t) {
  const parts = [
    row.total > 0
      ? t('bytesOf').replace('{received}', sizeText(row.received)).replace('{total}', sizeText(row.total))
      : sizeText(row.received),
  ];
  if (row.paused) {
    parts.push(t('pausedUpload'));
  } else {
    if (row.bytesPerSecond > 0) parts.push(`${sizeText(row.bytesPerSecond)}/s`);
    const left = timeLeftText(row.secondsLeft, t);
    if (left !== '') parts.push(left);
  }
  return parts.join(' · ');
}

// The share of the bar, 0 to 100; 0 when the total is unknown.
export function progressPercent(row) {
  if (!(row.total > 0)) return 0;
  return Math.min(100, Math.floor((row.received * 100) / row.total));
}
