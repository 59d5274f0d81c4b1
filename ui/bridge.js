// What the window gives the page before its script runs, taken once: the
// command call (its answer, or its envelope's text unread, in pieces), the
// folder picker, the opener, what to do before the window closes, and the
// text of a rejection.
// Nothing else of the page reaches window.tavlo.

const host = window.tavlo;

export function call(command, args) {
  return args === undefined ? host.invoke(command) : host.invoke(command, args);
}

// The envelope's text as the shell sent it, {"ok":true,"value":...} or
// {"ok":false,"error":"..."}, as a list of pieces which joined make it: a
// large answer crosses to the page a piece at a time, and is read off the
// page's thread. With `onPiece`, each piece is also given to it, with its
// index, as soon as it and those before it are in.
export function callPieces(command, onPiece) {
  return host.invokePieces(command, undefined, onPiece);
}

// The picker opens at `start` when one is given (the folder already chosen),
// else where the shell starts it.
export function pickFolder(title, start) {
  const options = { directory: true, title };
  if (start) options.defaultPath = start;
  return host.pickFolder(options);
}

// The opener's answer as a promise, also when it throws at once: the caller
// decides how its failure is told.
export function openUrl(address) {
  return Promise.resolve().then(() => host.openUrl(address));
}

// What the page does before the window closes: `handler` may answer a
// promise, which the window waits for (within its own bound).
export function whenClosing(handler) {
  host.whenClosing(handler);
}

// A rejected command carries its error text; keep it unchanged.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
