// What the window gives the page before its script runs, taken once: the
// command call, the folder picker, the opener and the text of a rejection.
// Nothing else of the page reaches window.tavlo.

const host = window.tavlo;

export function call(command, args) {
  return args === undefined ? host.invoke(command) : host.invoke(command, args);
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

// A rejected command carries its error text; keep it unchanged.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
