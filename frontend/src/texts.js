// The window's texts in each language. Both tables have the same keys.
export const texts = {
  ja: {
    appTitle: 'Parlix',
    serverRunning: 'サーバー起動中',
    serverStopped: 'サーバー停止中',
    waitingNetwork: 'ネットワークを待っています…',
    copy: 'コピー',
    copied: 'コピーしました',
    networkAddress: 'アドレス',
    virtualAdapter: '仮想アダプター',
    requireKey: 'このQRコードを読み取ったスマートフォンだけに送信を許可',
    openFolder: 'フォルダを開く',
    showInFolder: 'フォルダに表示',
    openFile: '開く',
    saveLocation: '保存先',
    notSet: '未設定',
    change: '変更',
    imageCompression: '画像圧縮',
    compressImages: '保存前に画像を圧縮',
    imageQuality: '画質',
    keepOriginal: '元画像も保存',
    recentUploads: '受信履歴',
    noFiles: 'まだファイルを受信していません',
  },
  en: {
    appTitle: 'Parlix',
    serverRunning: 'Server Running',
    serverStopped: 'Server Stopped',
    waitingNetwork: 'Waiting for a network…',
    copy: 'Copy',
    copied: 'Copied',
    networkAddress: 'Address',
    virtualAdapter: 'virtual adapter',
    requireKey: 'Only phones that scan this code may send files',
    openFolder: 'Open folder',
    showInFolder: 'Show in folder',
    openFile: 'Open',
    saveLocation: 'Save Location',
    notSet: 'Not set',
    change: 'Change',
    imageCompression: 'Image Compression',
    compressImages: 'Compress images before saving',
    imageQuality: 'Quality',
    keepOriginal: 'Keep original copy',
    recentUploads: 'Recent Uploads',
    noFiles: 'No files received yet',
  },
};

// The text for key in lang, or the Japanese text when lang has no table or
// its table no such key.
export function text(lang, key) {
  const table = Object.hasOwn(texts, lang) ? texts[lang] : undefined;
  if (table && Object.hasOwn(table, key)) return table[key];
  return texts.ja[key];
}
