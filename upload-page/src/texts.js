// The texts of the phone's pages in each language: the upload page's markup
// (page, written into src/page.html), what its script shows (script, handed
// to src/page.js as window.PARLIX_TEXTS) and the page a phone gets when it
// came without the access key (keyPage, src/key.html). Every language has the
// same keys; the server serves Japanese when the request asks for a language
// that is not here. "{name}" in a text is filled in by the script.
export const texts = {
  ja: {
    page: {
      pageTitle: 'Parlix - アップロード',
      heading: 'Parlix',
      // Put before the computer's host name ("Sending to mypc").
      sendingTo: '送信先:',
      selectFiles: 'ファイルを選択',
      fileHint: '画像・動画・PDF など',
      // Accessible names of the file list and the overall progress bar.
      fileListLabel: '送信するファイル',
      overallProgress: '全体の進み具合',
      // Buttons.
      uploadBtn: 'アップロード',
      retry: '再試行',
      retryFailed: '失敗したファイルを再送',
      sendMore: 'ほかのファイルを送る',
      cancel: 'キャンセル',
    },
    script: {
      uploading: 'アップロード中...',
      uploadingPct: 'アップロード中... ',
      successSuffix: ' 件のファイルをアップロードしました',
      uploadFailed: 'アップロードに失敗しました',
      networkError: 'ネットワークエラーです。接続を確認してください。',
      cancelled: 'アップロードがキャンセルされました。',
      // Put before the names of the files that were not saved.
      notSaved: '保存されなかったファイル: ',
      // A row's remove button, followed by the file's name.
      removeFile: '一覧から外す: ',
      // A row's state.
      stateWaiting: '待機中',
      stateSaved: '保存しました',
      savedAs: '保存名: ',
      stuck: '接続が止まっているようです。',
      // Every byte of a file has gone out; the computer is storing it.
      saving: 'パソコンに保存しています…',
      // The overall line: "12.0 MB of 64.0 MB", "5.0 MB/s", "about {time} left"
      // with "{n} s" or "{n} min" for {time}.
      ofTotal: ' / ',
      perSecond: '/秒',
      timeLeft: '残り約 {time}',
      seconds: '{n} 秒',
      minutes: '{n} 分',
      // The end of a send with failures.
      summary: '保存 {saved} 件、失敗 {failed} 件',
      // Why an upload or some of its files were not saved, by the answer's
      // reason code.
      reasons: {
        no_space: 'パソコンのディスクの空き容量が足りません。',
        not_writable: 'パソコンの保存先フォルダに書き込めません。',
        save_failed: 'パソコンでファイルを保存できませんでした。',
        too_large: 'ファイルが大きすぎます（最大 2GB）。',
        too_many_files: '一度に送れるファイルが多すぎます（最大 1000 件）。',
        malformed: 'アップロードが途中で途切れました。もう一度お試しください。',
        cross_site: 'このページ以外からのアップロードは受け付けません。',
      },
    },
    keyPage: {
      title: 'Parlix - コードを読み取ってください',
      text:
        'このパソコンは、QRコードを読み取ったスマートフォンからのみファイルを受け付けます。' +
        'パソコンの Parlix ウィンドウに表示されているQRコードを読み取り、開いたページからファイルを送ってください。',
    },
  },
  en: {
    page: {
      pageTitle: 'Parlix - Upload',
      heading: 'Parlix',
      sendingTo: 'Sending to',
      selectFiles: 'Select Files',
      fileHint: 'Images, videos, PDFs, etc.',
      fileListLabel: 'Files to send',
      overallProgress: 'Overall progress',
      uploadBtn: 'Upload',
      retry: 'Retry',
      retryFailed: 'Retry failed',
      sendMore: 'Send more',
      cancel: 'Cancel',
    },
    script: {
      uploading: 'Uploading...',
      uploadingPct: 'Uploading... ',
      successSuffix: ' file(s) uploaded successfully!',
      uploadFailed: 'Upload failed',
      networkError: 'Network error. Please check your connection.',
      cancelled: 'Upload cancelled.',
      notSaved: 'Not saved: ',
      removeFile: 'Remove ',
      stateWaiting: 'Waiting',
      stateSaved: 'Saved',
      savedAs: 'Saved as ',
      stuck: 'The connection seems stuck.',
      saving: 'Saving on the computer…',
      ofTotal: ' of ',
      perSecond: '/s',
      timeLeft: 'about {time} left',
      seconds: '{n} s',
      minutes: '{n} min',
      summary: '{saved} saved, {failed} failed',
      reasons: {
        no_space: 'The computer has run out of disk space.',
        not_writable: 'The save folder on the computer cannot be written to.',
        save_failed: 'The computer could not save the files.',
        too_large: 'The upload is too large (max 2GB).',
        too_many_files: 'Too many files at once (max 1000).',
        malformed: 'The upload was cut off. Please try again.',
        cross_site: 'Uploads are only accepted from this page.',
      },
    },
    keyPage: {
      title: 'Parlix - Scan the code',
      text:
        'This computer accepts files only from phones that scanned its QR code. ' +
        'Scan the code shown in the Parlix window on the computer, then send your files from the page that opens.',
    },
  },
};
