const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

// n / unit with `decimals` decimals, a value half-way between two printable
// values going up. Done in integers: n * 10^decimals / unit is exact as long
// as n * 10^decimals stays below 2^53 (about 90 TB for gigabytes).
function scaled(n, unit, decimals) {
  const factor = 10 ** decimals;
  const units = Math.floor((n * factor + unit / 2) / unit);
  const whole = Math.floor(units / factor);
  const frac = String(units - whole * factor).padStart(decimals, '0');
  return `${whole}.${frac}`;
}

// The size text of a byte count: "512 B", "1.3 KB", "4.0 MB", "1.00 GB".
export function sizeText(n) {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${scaled(n, KB, 1)} KB`;
  if (n < GB) return `${scaled(n, MB, 1)} MB`;
  return `${scaled(n, GB, 2)} GB`;
}
