import { useState } from 'react';
import * as core from './bridge.js';

// Copies text to the clipboard: the asynchronous clipboard where the page
// may use it, else a selected text field and the copy command.
async function copyText(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      // fall through to the copy command
    }
  }
  const field = document.createElement('textarea');
  field.value = text;
  document.body.appendChild(field);
  field.select();
  const done = document.execCommand ? document.execCommand('copy') : false;
  field.remove();
  return done;
}

const addressLabel = (a) => `${a.ip} (${a.interface})`;

// Under the QR code: the upload address as text with a Copy button, the
// choice among the computer's addresses when it has several, and the switch
// that lets only phones that scanned the code send files.
export default function AddressCard({ info, t, onChanged }) {
  const [copied, setCopied] = useState(false);
  const url = typeof info?.url === 'string' ? info.url : '';
  const addresses = Array.isArray(info?.addresses) ? info.addresses : [];

  const copy = () => {
    copyText(url).then(
      (ok) => {
        setCopied(ok);
        if (ok) setTimeout(() => setCopied(false), 2000);
      },
      (err) => console.error('Failed to copy the address:', err),
    );
  };

  const chooseAddress = (interfaceName) => {
    core
      .SetAddress(interfaceName)
      .then(onChanged, (err) => console.error('Failed to choose the address:', err));
  };

  const switchKey = (on) => {
    core.SetRequireKey(on).then(onChanged, (err) => console.error('Failed to switch the key:', err));
  };

  return (
    <div className="address-card">
      {url !== '' && (
        <div className="address-row">
          <code className="address-text" data-testid="address-text">
            {url}
          </code>
          <button type="button" className="btn-change btn-copy" onClick={copy}>
            {copied ? t('copied') : t('copy')}
          </button>
        </div>
      )}
      {addresses.length > 1 && (
        <label className="address-choice">
          <span>{t('networkAddress')}</span>
          <select
            value={info.interface ?? ''}
            aria-label={t('networkAddress')}
            onChange={(e) => chooseAddress(e.target.value)}
          >
            {addresses.map((a) => (
              <option key={`${a.interface}/${a.ip}`} value={a.interface}>
                {addressLabel(a)}
                {a.virtual ? ` — ${t('virtualAdapter')}` : ''}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="check-row key-switch">
        <input
          type="checkbox"
          checked={info?.requireKey === true}
          onChange={(e) => switchKey(e.target.checked)}
        />
        <span>{t('requireKey')}</span>
      </label>
    </div>
  );
}
