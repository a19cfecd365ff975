// The upload page's pure helpers: sizes and durations as text, and what the
// server's answers mean.

// A byte count as text: "1023 B", "1.0 KB", "1.0 MB", "1.00 GB".
export function formatSize(bytes) {
  if (bytes < 1024) return bytes + ' B';
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
  if (bytes < 1024 * 1024 * 1024) return (bytes / 1048576).toFixed(1) + ' MB';
  return (bytes / 1073741824).toFixed(2) + ' GB';
}

// A time left as text from the page's "{n} s" and "{n} min" texts, rounded
// up: 1 to 59 seconds, then whole minutes.
export function formatDuration(seconds, texts) {
  const s = Math.max(1, Math.ceil(seconds));
  if (s < 60) return texts.seconds.replace('{n}', String(s));
  return texts.minutes.replace('{n}', String(Math.ceil(s / 60)));
}

// The JSON object of an answer body, or null when the body is none.
export function parseAnswer(body) {
  if (typeof body !== 'string' || body === '') return null;
  try {
    const answer = JSON.parse(body);
    return answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : null;
  } catch (e) {
    return null;
  }
}

// Why the server did not store a file: the answer's "reason" when it gives
// one, else what its status alone says ("" when it says nothing).
export function failureReason(status, body) {
  const answer = parseAnswer(body);
  if (answer && typeof answer.reason === 'string' && answer.reason !== '') return answer.reason;
  if (status === 507) return 'no_space';
  if (status === 413) return 'too_large';
  return '';
}

// The name the server stored the file under, from the Parlix-Stored-Name
// header of its answer to a HEAD (percent-encoded UTF-8), or null when the
// header is missing or cannot be decoded.
export function storedNameFromHeader(value) {
  if (typeof value !== 'string' || value === '') return null;
  try {
    return decodeURIComponent(value);
  } catch (e) {
    return null;
  }
}

// The name the server stored the file under, from a success answer ("" when
// it names none).
export function storedNameOf(answer) {
  const files = answer && Array.isArray(answer.files) ? answer.files : [];
  const first = files[0];
  return first && typeof first.fileName === 'string' ? first.fileName : '';
}
