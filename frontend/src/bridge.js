// The view's only way to the core: the page bridge that the desktop shell
// injects as window.parlix. Every call returns a Promise; a missing bridge
// makes the call fail like any other failed call instead of breaking the view.

function call(name, ...args) {
  const bridge = window.parlix;
  if (!bridge || typeof bridge.call !== 'function') {
    return Promise.reject(new Error('desktop bridge not available'));
  }
  try {
    return Promise.resolve(bridge.call(name, ...args));
  } catch (err) {
    return Promise.reject(err);
  }
}

function on(event, handler) {
  const bridge = window.parlix;
  if (!bridge || typeof bridge.on !== 'function') {
    console.error(`Failed to listen for ${event}:`, new Error('desktop bridge not available'));
    return () => {};
  }
  const off = bridge.on(event, handler);
  return typeof off === 'function' ? off : () => {};
}

export const GetServerInfo = () => call('GetServerInfo');
export const GetSaveDir = () => call('GetSaveDir');
export const GetLang = () => call('GetLang');
export const SetLang = (lang) => call('SetLang', lang);
export const SelectSaveDir = () => call('SelectSaveDir');
export const GetCompressSettings = () => call('GetCompressSettings');
export const SetCompressSettings = (compressImages, imageQuality, keepOriginal) =>
  call('SetCompressSettings', compressImages, imageQuality, keepOriginal);
export const SetConvertHeic = (convertHeic) => call('SetConvertHeic', convertHeic);
export const GetUploadHistory = () => call('GetUploadHistory');
export const SetAddress = (interfaceName) => call('SetAddress', interfaceName);
export const SetRequireKey = (on) => call('SetRequireKey', on);
export const OpenFile = (savePath) => call('OpenFile', savePath);
export const ShowInFolder = (savePath) => call('ShowInFolder', savePath);
export const OpenSaveDir = () => call('OpenSaveDir');
export const GetUnfinishedUploads = () => call('GetUnfinishedUploads');
export const DiscardUpload = (id) => call('DiscardUpload', id);

// Calls handler with the saved record on every "upload:completed" event;
// returns the function that removes the listener.
export const onUploadCompleted = (handler) => on('upload:completed', handler);

// Calls handler with {fileName, reason} on every "upload:failed" event (a
// file, or with an empty fileName a whole upload, that was not saved);
// returns the function that removes the listener.
export const onUploadFailed = (handler) => on('upload:failed', handler);

// Calls handler with the server information whenever the address, the port
// or the key changed ("server:changed"); returns the function that removes
// the listener.
export const onServerChanged = (handler) => on('server:changed', handler);

// Calls handler with each "upload:progress" event (an upload in flight:
// {id, fileName, device, ip, received, total, bytesPerSecond, secondsLeft,
// phase}); returns the function that removes the listener.
export const onUploadProgress = (handler) => on('upload:progress', handler);

// Calls handler with each "upload:refused" event (an upload refused for a
// missing key or from another site's page: {kind, device, ip, fileNames,
// text}); returns the function that removes the listener.
export const onUploadRefused = (handler) => on('upload:refused', handler);
