import { groupIncoming, phoneTitle, progressPercent, progressText } from './incoming.js';

// The files arriving now, one group per phone.
export default function Incoming({ rows, t }) {
  const groups = groupIncoming(rows);
  if (groups.length === 0) return null;
  return (
    <section className="card incoming-card">
      <div className="card-label">{t('receiving')}</div>
      {groups.map((group) => (
        <div className="incoming-group" key={group.key}>
          <div className="incoming-phone">{phoneTitle(group)}</div>
          <ul className="incoming-list">
            {group.rows.map((row) => (
              <li className={row.paused ? 'incoming-item paused' : 'incoming-item'} key={row.id}>
                <div className="file-name" title={row.fileName}>
                  {row.fileName !== '' ? row.fileName : '…'}
                </div>
                <div
                  className="incoming-bar"
                  role="progressbar"
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={progressPercent(row)}
                >
                  <div className="incoming-fill" style={{ width: `${progressPercent(row)}%` }} />
                </div>
                <div className="file-meta">{progressText(row, t)}</div>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </section>
  );
}
