import { unfinishedText } from './unfinished.js';

// The resumable uploads of the save folder that stopped before their last
// byte, each with a button that discards its staged data. Shown only when
// there are some.
export default function Unfinished({ uploads, t, onDiscard, error }) {
  if (uploads.length === 0 && !error) return null;
  return (
    <section className="card unfinished-card">
      <div className="card-label">{t('unfinishedUploads')}</div>
      {error && (
        <div className="failure-text file-meta" role="alert">
          {error}
        </div>
      )}
      <ul className="unfinished-list">
        {uploads.map((upload) => (
          <li className="unfinished-item" key={upload.id}>
            <div className="file-info">
              <div className="file-name" title={upload.fileName}>
                {upload.fileName !== '' ? upload.fileName : '…'}
              </div>
              <div className="file-meta">{unfinishedText(upload, t)}</div>
            </div>
            <button
              type="button"
              className="btn-change btn-discard"
              disabled={upload.busy === true}
              onClick={() => onDiscard(upload.id)}
            >
              {t('discard')}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
