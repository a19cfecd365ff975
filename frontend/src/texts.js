// The window's texts in each language. Both tables have the same keys.
export const texts = {
  ja: {
    appTitle: 'Parlix',
    serverRunning: 'サーバー起動中',
    serverStopped: 'サーバー停止中',
    saveLocation: '保存先',
    notSet: '未設定',
    change: '変更',
    imageCompression: '画像圧縮',
    compressImages: '保存前に画像を圧縮',
    imageQuality: '画質',
    keepOriginal: '元画像も保存',
    convertHeic: 'HEIC写真をJPEGに変換',
    recentUploads: '受信履歴',
    noFiles: 'まだファイルを受信していません',
    notSaved: '保存できませんでした',
    uploadNotSaved: 'アップロードを保存できませんでした',
    reasonNoSpace: 'ディスクの空き容量が足りません',
    reasonNotWritable: '保存先フォルダに書き込めません',
    reasonSaveFailed: 'ファイルを保存できませんでした',
    reasonTooLarge: 'アップロードが大きすぎます（最大 2GB）',
    reasonTooManyFiles: '一度に送られたファイルが多すぎます（最大 1000 件）',
    reasonMalformed: 'アップロードが途中で途切れました',
    firewallWarning:
      'iPhoneから接続できない場合は、Windowsファイアウォールの設定を確認してください。このアプリの通信を許可するか、一時的にファイアウォールを無効にしてください。両方のデバイスが同じWi-Fiに接続されている必要があります。',
  },
  en: {
    appTitle: 'Parlix',
    serverRunning: 'Server Running',
    serverStopped: 'Server Stopped',
    saveLocation: 'Save Location',
    notSet: 'Not set',
    change: 'Change',
    imageCompression: 'Image Compression',
    compressImages: 'Compress images before saving',
    imageQuality: 'Quality',
    keepOriginal: 'Keep original copy',
    convertHeic: 'Convert HEIC photos to JPEG',
    recentUploads: 'Recent Uploads',
    noFiles: 'No files received yet',
    notSaved: 'Not saved',
    uploadNotSaved: 'An upload was not saved',
    reasonNoSpace: 'The disk is full',
    reasonNotWritable: 'The save folder cannot be written to',
    reasonSaveFailed: 'The file could not be saved',
    reasonTooLarge: 'The upload is too large (max 2GB)',
    reasonTooManyFiles: 'Too many files in one upload (max 1000)',
    reasonMalformed: 'The upload was cut off',
    firewallWarning:
      'If your iPhone cannot connect, check Windows Firewall settings. Allow this app through the firewall or temporarily disable it. Both devices must be on the same Wi-Fi network.',
  },
};

// The text for key in lang, or the Japanese text when lang has no table or
// its table no such key.
export function text(lang, key) {
  const table = Object.hasOwn(texts, lang) ? texts[lang] : undefined;
  if (table && Object.hasOwn(table, key)) return table[key];
  return texts.ja[key];
}
