import { useCallback, useEffect, useRef, useState } from 'react';
import { QRCodeSVG } from 'qrcode.react';
import AddressCard from './AddressCard.jsx';
import Incoming from './Incoming.jsx';
import Unfinished from './Unfinished.jsx';
import { unfinishedHoldText, unfinishedRows } from './unfinished.js';
import { applyProgress } from './incoming.js';
import * as core from './bridge.js';
import { HistoryFileButtons, OpenFolderButton } from './FileButtons.jsx';
import { firewallNote } from './firewall.js';
import { sizeText } from './sizeText.js';
import { text } from './texts.js';
import { initialAnswer } from './initialState.js';

const SERVER_INFO_INTERVAL_MS = 5000;
// The unfinished uploads are asked for at most this often while uploads
// start, progress, end or fail.
const UNFINISHED_REFRESH_MS = 1000;
const QUALITY_MIN = 30;
const QUALITY_MAX = 95;
const QUALITY_STEP = 5;
const INITIAL_COMPRESS = { compressImages: false, imageQuality: 80, keepOriginal: false, convertHeic: false };

const isLang = (code) => code === 'ja' || code === 'en';
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The state of the first render: the answers the shell put into the page,
// where they are present and well formed.
function initialServerInfo() {
  const info = initialAnswer('GetServerInfo');
  return isObject(info) ? info : null;
}
function initialHistory() {
  const list = initialAnswer('GetUploadHistory');
  return Array.isArray(list) ? list : [];
}
function initialCompress() {
  const settings = initialAnswer('GetCompressSettings');
  return isObject(settings) ? settings : INITIAL_COMPRESS;
}

// Failures kept on show at once; older ones give way.
const FAILURES_SHOWN = 10;

// The text key of each reason code of an "upload:failed" event.
const REASON_TEXT = {
  no_space: 'reasonNoSpace',
  not_writable: 'reasonNotWritable',
  save_failed: 'reasonSaveFailed',
  too_large: 'reasonTooLarge',
  too_many_files: 'reasonTooManyFiles',
  malformed: 'reasonMalformed',
};

// The note after a record's time stamp: only for a stored recompression
// output whose original size is known.
function hasSizeNote(record) {
  return record.compressed === true && record.originalSize != null && record.originalSize !== 0;
}

// The desktop window's single view. It holds all of its state and reaches the
// core only through ./bridge.js. Answers replace their part of the state whole
// when they arrive, in whatever order they come.
export default function App() {
  const [serverInfo, setServerInfo] = useState(initialServerInfo);
  const [history, setHistory] = useState(initialHistory);
  // Files (or whole uploads) not saved, and refused uploads, newest first;
  // each stays until the user dismisses it.
  const [failures, setFailures] = useState([]);
  const failureCount = useRef(0);
  // Set when a file was stored: the newest history row is brought into view
  // once the list that holds it is shown.
  const newRecord = useRef(false);
  const newestRow = useRef(null);
  useEffect(() => {
    if (!newRecord.current || newestRow.current === null) return;
    newRecord.current = false;
    newestRow.current.scrollIntoView?.({ block: 'nearest' });
  }, [history]);
  const [lang, setLang] = useState(() => {
    const code = initialServerInfo()?.lang;
    return isLang(code) ? code : 'ja';
  });
  const [compress, setCompress] = useState(initialCompress);
  const [compressOpen, setCompressOpen] = useState(false);
  // Uploads in flight by id (see ./incoming.js).
  const [incoming, setIncoming] = useState(() => new Map());
  // Resumable uploads of the save folder that stopped short, and why the
  // last Discard failed ("" when it did not).
  const [unfinished, setUnfinished] = useState([]);
  const [discardError, setDiscardError] = useState('');
  const unfinishedTimer = useRef(null);
  const unfinishedAskedAt = useRef(0);

  // Several control events can arrive before the view renders again (a fast
  // slider drag); each change builds on the latest settings, not on the ones
  // of the last render.
  const compressRef = useRef(compress);
  const showCompress = useCallback((settings) => {
    compressRef.current = settings;
    setCompress(settings);
  }, []);

  const t = (key) => text(lang, key);

  const fetchServerInfo = useCallback(() => {
    core.GetServerInfo().then(
      (info) => {
        setServerInfo(info ?? null);
        if (isLang(info?.lang)) setLang(info.lang);
      },
      (err) => console.error('Failed to get server info:', err),
    );
  }, []);

  const fetchHistory = useCallback(() => {
    core.GetUploadHistory().then(
      (list) => setHistory(Array.isArray(list) ? list : []),
      (err) => console.error('Failed to get history:', err),
    );
  }, []);

  const fetchUnfinished = useCallback(() => {
    unfinishedAskedAt.current = Date.now();
    core.GetUnfinishedUploads().then(
      (list) => setUnfinished(unfinishedRows(list)),
      (err) => console.error('Failed to get unfinished uploads:', err),
    );
  }, []);

  // At once when the last look is old enough, else once at the end of the
  // interval: a burst of progress events costs one call per interval.
  const refreshUnfinished = useCallback(() => {
    if (unfinishedTimer.current !== null) return;
    const wait = unfinishedAskedAt.current + UNFINISHED_REFRESH_MS - Date.now();
    if (wait <= 0) {
      fetchUnfinished();
      return;
    }
    unfinishedTimer.current = setTimeout(() => {
      unfinishedTimer.current = null;
      fetchUnfinished();
    }, wait);
  }, [fetchUnfinished]);

  const discardUpload = (id) => {
    core.DiscardUpload(id).then(
      () => {
        setDiscardError('');
        fetchUnfinished();
      },
      (err) => {
        setDiscardError(String(err?.message ?? err));
        fetchUnfinished();
      },
    );
  };

  const fetchCompressSettings = useCallback(() => {
    core.GetCompressSettings().then(
      (settings) => {
        if (settings && typeof settings === 'object') showCompress(settings);
      },
      (err) => console.error('Failed to get compress settings:', err),
    );
  }, [showCompress]);

  useEffect(() => {
    fetchServerInfo();
    fetchHistory();
    fetchCompressSettings();
    fetchUnfinished();
    const unsubscribe = core.onUploadCompleted(() => {
      newRecord.current = true;
      fetchHistory();
      refreshUnfinished();
    });
    const unsubscribeFailed = core.onUploadFailed((failure) => {
      const shown = {
        id: ++failureCount.current,
        fileName: typeof failure?.fileName === 'string' ? failure.fileName : '',
        reason: typeof failure?.reason === 'string' ? failure.reason : 'save_failed',
        unfinishedBytes: failure?.unfinishedBytes,
      };
      setFailures((list) => [shown, ...list].slice(0, FAILURES_SHOWN));
      refreshUnfinished();
    });
    const unsubscribeRefused = core.onUploadRefused((refusal) => {
      if (typeof refusal?.text !== 'string' || refusal.text === '') return;
      const shown = { id: ++failureCount.current, refusal: refusal.text };
      setFailures((list) => [shown, ...list].slice(0, FAILURES_SHOWN));
    });
    const unsubscribeProgress = core.onUploadProgress((event) => {
      setIncoming((rows) => applyProgress(rows, event));
      refreshUnfinished();
    });
    const unsubscribeServer = core.onServerChanged(() => fetchServerInfo());
    const timer = setInterval(fetchServerInfo, SERVER_INFO_INTERVAL_MS);
    return () => {
      unsubscribe();
      unsubscribeFailed();
      unsubscribeRefused();
      unsubscribeProgress();
      unsubscribeServer();
      clearInterval(timer);
      clearTimeout(unfinishedTimer.current);
      unfinishedTimer.current = null;
    };
  }, [fetchServerInfo, fetchHistory, fetchCompressSettings, fetchUnfinished, refreshUnfinished]);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const changeCompress = (field, value) => {
    const next = { ...compressRef.current, [field]: value };
    showCompress(next);
    core
      .SetCompressSettings(next.compressImages, next.imageQuality, next.keepOriginal)
      .catch((err) => console.error('Failed to save compress settings:', err));
  };

  const changeConvertHeic = (value) => {
    showCompress({ ...compressRef.current, convertHeic: value });
    core.SetConvertHeic(value).catch((err) => console.error('Failed to save compress settings:', err));
  };

  const chooseLang = (code) => {
    setLang(code);
    core
      .SetLang(code)
      .then(fetchServerInfo, (err) => console.error('Failed to set language:', err));
  };

  const selectSaveDir = () => {
    core.SelectSaveDir().then(
      (dir) => {
        if (typeof dir === 'string' && dir !== '') {
          setServerInfo((info) => (info ? { ...info, saveDir: dir } : info));
        }
      },
      (err) => console.error('Failed to select directory:', err),
    );
  };

  const running = serverInfo?.running === true;
  const saveProblem = typeof serverInfo?.saveDirProblem === 'string' && serverInfo.saveDirProblem !== '';
  const portTaken = running && Number.isInteger(serverInfo?.portTaken) && serverInfo.portTaken > 0;
  const waiting = serverInfo?.waiting === true;
  const url = typeof serverInfo?.url === 'string' ? serverInfo.url : '';
  const saveDir = serverInfo ? (serverInfo.saveDir ?? '') : null;

  return (
    <div id="app">
      <header className="header">
        <h1 className="app-title">{t('appTitle')}</h1>
        <div className="lang-switch">
          {['ja', 'en'].map((code) => (
            <button
              key={code}
              type="button"
              className={lang === code ? 'lang-btn active' : 'lang-btn'}
              onClick={() => chooseLang(code)}
            >
              {code.toUpperCase()}
            </button>
          ))}
        </div>
      </header>

      <div className="status">
        {saveProblem ? (
          <div className="status-badge problem" role="alert" title={serverInfo.saveDirProblem}>
            <span className="status-dot" />
            {t('cannotSave')}
          </div>
        ) : (
          <div className={`status-badge ${waiting ? 'waiting' : running ? 'running' : 'stopped'}`}>
            <span className="status-dot" />
            {waiting ? t('waitingNetwork') : running ? t('serverRunning') : t('serverStopped')}
          </div>
        )}
      </div>
      {portTaken && (
        <div className="port-notice" role="status">
          {t('portTaken')
            .replace('{taken}', String(serverInfo.portTaken))
            .replace('{port}', String(serverInfo.port))}
        </div>
      )}

      {running && url !== '' && (
        <section className="card qr-card">
          <div className="qr-frame">
            <QRCodeSVG
              value={url}
              size={180}
              level="M"
              boostLevel
              fgColor="#000000"
              bgColor="#FFFFFF"
              marginSize={0}
            />
          </div>
          <p className="qr-hint">{t('scanHint')}</p>
          <AddressCard info={serverInfo} t={t} onChanged={fetchServerInfo} />
        </section>
      )}

      <Incoming rows={incoming} t={t} />
      <Unfinished uploads={unfinished} t={t} onDiscard={discardUpload} error={discardError} />

      <section className="card">
        <div className="card-label">{t('saveLocation')}</div>
        <div className="folder-row">
          {saveDir === null ? (
            <div className="folder-path">{t('notSet')}</div>
          ) : (
            <div className="folder-path" title={saveDir}>
              {saveDir}
            </div>
          )}
          <OpenFolderButton t={t} />
          <button type="button" className="btn-change" onClick={selectSaveDir}>
            {t('change')}
          </button>
        </div>
      </section>

      <section className="card">
        <button
          type="button"
          className="collapse-header"
          aria-expanded={compressOpen}
          onClick={() => setCompressOpen((open) => !open)}
        >
          <span>{t('imageCompression')}</span>
          <span className={compressOpen ? 'chevron open' : 'chevron'} aria-hidden="true" />
        </button>
        {compressOpen && (
          <div className="collapse-body">
            <label className="check-row">
              <input
                type="checkbox"
                checked={compress.compressImages === true}
                onChange={(e) => changeCompress('compressImages', e.target.checked)}
              />
              <span>{t('compressImages')}</span>
            </label>
            {compress.compressImages === true && (
              <>
                <div className="quality-row">
                  <span className="quality-label">{t('imageQuality')}</span>
                  <input
                    type="range"
                    className="quality-slider"
                    min={QUALITY_MIN}
                    max={QUALITY_MAX}
                    step={QUALITY_STEP}
                    value={compress.imageQuality}
                    aria-label={t('imageQuality')}
                    onChange={(e) => changeCompress('imageQuality', Number(e.target.value))}
                  />
                  <span className="quality-value">{compress.imageQuality}%</span>
                </div>
                <label className="check-row">
                  <input
                    type="checkbox"
                    checked={compress.keepOriginal === true}
                    onChange={(e) => changeCompress('keepOriginal', e.target.checked)}
                  />
                  <span>{t('keepOriginal')}</span>
                </label>
              </>
            )}
            <label className="check-row">
              <input
                type="checkbox"
                checked={compress.convertHeic === true}
                onChange={(e) => changeConvertHeic(e.target.checked)}
              />
              <span>{t('convertHeic')}</span>
            </label>
          </div>
        )}
      </section>

      <section className="card">
        <div className="card-label">{t('recentUploads')}</div>
        {failures.length > 0 && (
          <ul className="failure-list" role="alert">
            {failures.map((failure) => (
              <li className="failure-item" key={failure.id}>
                <div className="failure-text">
                  {failure.refusal !== undefined ? (
                    <div className="file-meta">{failure.refusal}</div>
                  ) : (
                    <>
                      <div className="file-name" title={failure.fileName}>
                        {failure.fileName !== '' ? failure.fileName : t('uploadNotSaved')}
                      </div>
                      <div className="file-meta">
                        {failure.fileName !== '' && `${t('notSaved')}: `}
                        {t(REASON_TEXT[failure.reason] ?? 'reasonSaveFailed')}
                        {failure.reason === 'no_space' && unfinishedHoldText(failure.unfinishedBytes, t)}
                      </div>
                    </>
                  )}
                </div>
                <button
                  type="button"
                  className="btn-dismiss"
                  aria-label={t('dismiss')}
                  title={t('dismiss')}
                  onClick={() => setFailures((list) => list.filter((f) => f.id !== failure.id))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        {history.length === 0 ? (
          <div className="empty">{t('noFiles')}</div>
        ) : (
          <ul className="history-list">
            {history.map((record, i) => (
              <li className="history-item" key={i} ref={i === 0 ? newestRow : undefined}>
                <div className="file-info">
                  <div className="file-name" title={record.fileName}>
                    {record.fileName}
                  </div>
                  <div className="file-meta">
                    {record.timestamp}
                    {hasSizeNote(record) && (
                      <span className="size-note">
                        {` (${sizeText(record.originalSize)} → ${sizeText(record.size)})`}
                      </span>
                    )}
                  </div>
                </div>
                <div className="file-size">{sizeText(record.size)}</div>
                <HistoryFileButtons record={record} t={t} />
              </li>
            ))}
          </ul>
        )}
      </section>

      <div className="warning">{firewallNote(lang, serverInfo?.port)}</div>
    </div>
  );
}
