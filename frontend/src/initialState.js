// Answers that the desktop shell put into the page before it loaded: the
// results of the calls the view makes at start (GetServerInfo,
// GetUploadHistory, GetCompressSettings), keyed by operation name, in
// window.parlixInitial. They let the first paint show the QR code and the
// address; the view then follows calls and events as usual. A page without
// them (the development server, tests) starts empty and waits for answers.

export function initialAnswer(name) {
  const initial = window.parlixInitial;
  if (initial === null || typeof initial !== 'object' || !Object.hasOwn(initial, name)) return undefined;
  return initial[name];
}
