import * as core from './bridge.js';

const report = (what) => (err) => console.error(`Failed to ${what}:`, err);

// "Open" and "Show in folder" for a received file of the history.
export function HistoryFileButtons({ record, t }) {
  if (typeof record?.savePath !== 'string' || record.savePath === '') return null;
  return (
    <div className="file-actions">
      <button
        type="button"
        className="btn-link"
        onClick={() => core.OpenFile(record.savePath).catch(report('open the file'))}
      >
        {t('openFile')}
      </button>
      <button
        type="button"
        className="btn-link"
        onClick={() => core.ShowInFolder(record.savePath).catch(report('show the file'))}
      >
        {t('showInFolder')}
      </button>
    </div>
  );
}

// "Open folder" by the save folder.
export function OpenFolderButton({ t }) {
  return (
    <button
      type="button"
      className="btn-change"
      onClick={() => core.OpenSaveDir().catch(report('open the folder'))}
    >
      {t('openFolder')}
    </button>
  );
}
