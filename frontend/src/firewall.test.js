import { describe, expect, it } from 'vitest';
import { firewallNote } from './firewall.js';

const linuxAgent = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
const windowsAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';

describe('firewall note', () => {
  it.each([
    ['en', 'port 50123/tcp', 'sudo ufw allow 50123/tcp', 'sudo firewall-cmd --permanent --add-port=50123/tcp'],
    ['ja', 'ポート 50123/tcp', 'sudo ufw allow 50123/tcp', 'sudo firewall-cmd --permanent --add-port=50123/tcp'],
  ])('on Linux in %s names the port and the ufw and firewalld commands', (lang, ...parts) => {
    const note = firewallNote(lang, 50123, linuxAgent);
    for (const part of parts) expect(note).toContain(part);
  });

  it.each(['en', 'ja'])('on Linux in %s never advises turning the firewall off nor names Windows', (lang) => {
    for (const port of [50123, 0, undefined]) {
      const note = firewallNote(lang, port, linuxAgent);
      expect(note).not.toMatch(/disable|無効|Windows|iPhone/);
    }
  });

  it('without a known port names no port', () => {
    expect(firewallNote('en', 0, linuxAgent)).not.toMatch(/\d+\/tcp/);
  });

  it('keeps the Windows wording for a Windows build, and falls back to Japanese', () => {
    expect(firewallNote('en', 50123, windowsAgent)).toMatch(/^If your iPhone cannot connect, check Windows Firewall/);
    expect(firewallNote('fr', 50123, windowsAgent)).toMatch(/^iPhoneから接続できない場合は/);
    expect(firewallNote('fr', 50123, linuxAgent)).toMatch(/^スマートフォンから/);
  });
});
