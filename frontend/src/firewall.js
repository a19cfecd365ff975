// The note under the window about a phone that cannot connect. On Linux it
// names the port and the commands that open it on the common firewalls; it
// never advises turning the firewall off. A Windows build keeps the wording
// about Windows Firewall.

const linux = {
  ja: (port) =>
    `スマートフォンから接続できない場合は、両方のデバイスが同じWi-Fiに接続されていることを確認し、` +
    `このパソコンのファイアウォールでポート ${port}/tcp を許可してください。` +
    `ufw の場合: sudo ufw allow ${port}/tcp ／ firewalld の場合: ` +
    `sudo firewall-cmd --permanent --add-port=${port}/tcp && sudo firewall-cmd --reload`,
  en: (port) =>
    `If your phone cannot connect, make sure both devices are on the same Wi-Fi network, ` +
    `then allow port ${port}/tcp through this computer's firewall. ` +
    `With ufw: sudo ufw allow ${port}/tcp — with firewalld: ` +
    `sudo firewall-cmd --permanent --add-port=${port}/tcp && sudo firewall-cmd --reload`,
};

const linuxWithoutPort = {
  ja: 'スマートフォンから接続できない場合は、両方のデバイスが同じWi-Fiに接続されていることを確認し、このパソコンのファイアウォールで Parlix のポートを許可してください。',
  en: "If your phone cannot connect, make sure both devices are on the same Wi-Fi network, then allow Parlix's port through this computer's firewall.",
};

const windows = {
  ja: 'iPhoneから接続できない場合は、Windowsファイアウォールの設定を確認してください。このアプリの通信を許可するか、一時的にファイアウォールを無効にしてください。両方のデバイスが同じWi-Fiに接続されている必要があります。',
  en: 'If your iPhone cannot connect, check Windows Firewall settings. Allow this app through the firewall or temporarily disable it. Both devices must be on the same Wi-Fi network.',
};

// The note in lang ("ja" for any other code) for the server's port (0 or
// missing while it is not known).
export function firewallNote(lang, port, platform = navigator.userAgent) {
  const code = lang === 'en' ? 'en' : 'ja';
  if (/Windows/.test(platform)) return windows[code];
  if (!Number.isInteger(port) || port <= 0) return linuxWithoutPort[code];
  return linux[code](port);
}
