import { useCallback, useEffect, useRef, useState } from 'react';
import { QRCodeSVG } from 'qrcode.react';
import AddressCard from './AddressCard.jsx';
import * as core from './bridge.js';
import { HistoryFileButtons, OpenFolderButton } from './FileButtons.jsx';
import { firewallNote } from './firewall.js';
import { sizeText } from './sizeText.js';
import { text } from './texts.js';

const SERVER_INFO_INTERVAL_MS = 5000;
const QUALITY_MIN = 30;
const QUALITY_MAX = 95;
const QUALITY_STEP = 5;
const INITIAL_COMPRESS = { compressImages: false, imageQuality: 80, keepOriginal: false };

const isLang = (code) => code === 'ja' || code === 'en';

// The note after a record's time stamp: only for a stored recompression
// output whose original size is known.
function hasSizeNote(record) {
  return record.compressed === true && record.originalSize != null && record.originalSize !== 0;
}

// The desktop window's single view. It holds all of its state and reaches the
// core only through ./bridge.js. Answers replace their part of the state whole
// when they arrive, in whatever order they come.
export default function App() {
  const [serverInfo, setServerInfo] = useState(null);
  const [history, setHistory] = useState([]);
  const [lang, setLang] = useState('ja');
  const [compress, setCompress] = useState(INITIAL_COMPRESS);
  const [compressOpen, setCompressOpen] = useState(false);

  // Several control events can arrive before React renders again (a fast
  // slider drag); each change builds on the latest settings, not on the ones
  // of the last render.
  const compressRef = useRef(INITIAL_COMPRESS);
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
    const unsubscribe = core.onUploadCompleted(() => fetchHistory());
    const unsubscribeServer = core.onServerChanged(() => fetchServerInfo());
    const timer = setInterval(fetchServerInfo, SERVER_INFO_INTERVAL_MS);
    return () => {
      unsubscribe();
      unsubscribeServer();
      clearInterval(timer);
    };
  }, [fetchServerInfo, fetchHistory, fetchCompressSettings]);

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
        <div className={`status-badge ${waiting ? 'waiting' : running ? 'running' : 'stopped'}`}>
          <span className="status-dot" />
          {waiting ? t('waitingNetwork') : running ? t('serverRunning') : t('serverStopped')}
        </div>
      </div>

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
          <AddressCard info={serverInfo} t={t} onChanged={fetchServerInfo} />
        </section>
      )}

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
          </div>
        )}
      </section>

      <section className="card">
        <div className="card-label">{t('recentUploads')}</div>
        {history.length === 0 ? (
          <div className="empty">{t('noFiles')}</div>
        ) : (
          <ul className="history-list">
            {history.map((record, i) => (
              <li className="history-item" key={i}>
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
