import { sizeText } from './sizeText.js';

const pad = (n) => String(n).padStart(2, '0');

// "14:02": the local time of seconds since the epoch.
export function clockText(seconds) {
  const d = new Date(seconds * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// "12.0 MB of 116.0 MB · since 14:02": how far an unfinished upload got and
// since when it waits.
export function unfinishedText(upload, t) {
  return t('unfinishedLine')
    .replace('{received}', sizeText(upload.received))
    .replace('{length}', sizeText(upload.length))
    .replace('{since}', clockText(upload.created));
}

// The entries of a GetUnfinishedUploads answer that the card can show.
export function unfinishedRows(list) {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (u) =>
      u !== null &&
      typeof u === 'object' &&
      typeof u.id === 'string' &&
      Number.isFinite(u.received) &&
      Number.isFinite(u.length) &&
      Number.isFinite(u.created),
  );
}

// "; unfinished uploads hold 116.0 MB" after a full disk's reason, when the
// event says how much the unfinished uploads hold.
export function unfinishedHoldText(bytes, t) {
  if (!Number.isFinite(bytes) || bytes <= 0) return '';
  return t('unfinishedHold').replace('{size}', sizeText(bytes));
}
