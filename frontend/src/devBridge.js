// A stand-in for the desktop shell's page bridge, used only by the
// development server in an ordinary browser. Never part of the built page.
export function installDevBridge() {
  const state = {
    lang: 'ja',
    saveDir: '/home/user/Downloads/Parlix',
    compress: { compressImages: false, imageQuality: 80, keepOriginal: false, convertHeic: false },
    history: [],
    unfinished: [],
  };
  const listeners = new Set();
  const ops = {
    GetServerInfo: () => ({
      lanIP: '192.168.1.20',
      lang: state.lang,
      port: 50123,
      running: true,
      saveDir: state.saveDir,
      url: `http://192.168.1.20:50123/upload?lang=${state.lang}`,
    }),
    GetSaveDir: () => state.saveDir,
    GetLang: () => state.lang,
    SetLang: (code) => {
      state.lang = code === 'en' ? 'en' : 'ja';
    },
    SelectSaveDir: () => state.saveDir,
    GetCompressSettings: () => ({ ...state.compress }),
    SetCompressSettings: (compressImages, imageQuality, keepOriginal) => {
      state.compress = {
        compressImages,
        imageQuality: Math.min(95, Math.max(30, imageQuality)),
        keepOriginal,
        convertHeic: state.compress.convertHeic === true,
      };
    },
    SetConvertHeic: (convertHeic) => {
      state.compress = { ...state.compress, convertHeic };
    },
    GetUploadHistory: () => state.history.slice(),
    GetUnfinishedUploads: () => state.unfinished.slice(),
    DiscardUpload: (id) => {
      state.unfinished = state.unfinished.filter((u) => u.id !== id);
    },
  };
  window.parlix = {
    call: async (name, ...args) => {
      if (!ops[name]) throw new Error(`unknown operation ${name}`);
      return ops[name](...args);
    },
    on: (event, handler) => {
      const entry = { event, handler };
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
  };
  // window.parlixDevUpload('photo.jpg', 123456) simulates a received file.
  window.parlixDevUpload = (fileName, size) => {
    const d = new Date();
    const p = (n) => String(n).padStart(2, '0');
    const date = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
    const time = `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
    const record = {
      fileName,
      size,
      timestamp: `${date} ${time}`,
      savePath: `${state.saveDir}/${fileName}`,
    };
    state.history = [record, ...state.history].slice(0, 10);
    for (const { event, handler } of listeners) if (event === 'upload:completed') handler(record);
  };
}
