// The page's way to the native side: window.tavlo with invoke, invokeText,
// invokePieces, pickFolder and openUrl, and whenClosing and closing for
// the window's close. In the window the calls go to the
// script message handler "tavlo"; anywhere else (the test host) they are
// posted to "ipc" beside the page. Either way the answer is an envelope
// {ok, value} or {ok, error}: invoke settles with the value or the error,
// invokeText hands over the envelope's text as it came, for the page to read
// where it likes, and invokePieces the same text as a list of pieces.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "tavlo")) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.tavlo;
  const endpoint = native ? null : new URL("ipc", location.href).href;
  const settle = (envelope) => {
    const answer = JSON.parse(envelope);
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  const post = (message) => {
    if (native) return native.postMessage(message).then(String);
    return fetch(endpoint, { method: "POST", headers: { "Content-Type": "application/json" }, body: message })
      .then((response) => response.text());
  };
  const invokeText = (command, args) =>
    post(JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }));
  const invoke = (command, args) => invokeText(command, args).then(settle);
  // The envelope's text in pieces of half a megabyte, in order: the shell
  // keeps the envelope and hands it over a piece at a time, a few asked for
  // at once, so that no single hand-over holds the page long. onPiece, when
  // given, is called with each piece's index and text in order, as soon as
  // the piece and those before it are in; if it throws, the call fails.
  const PIECE_HEAD = '{"ok":true,"value":';
  const AHEAD = 4;
  const invokePieces = async (command, args, onPiece) => {
    const { id, count } = settle(
      await post(JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args, pieces: true })),
    );
    const pieces = new Array(count);
    const take = async (index) => {
      const text = await post(JSON.stringify({ piece: id, index }));
      if (!text.startsWith(PIECE_HEAD) || !text.endsWith("}")) {
        settle(text);
        throw "the shell answered a piece that is not one";
      }
      pieces[index] = text.slice(PIECE_HEAD.length, -1);
      if (typeof onPiece === "function")
        for (; given < count && pieces[given] !== undefined; given += 1) {
          try {
            onPiece(given, pieces[given]);
          } catch (error) {
            // No piece is given twice, nor any after the one it failed on.
            given = count;
            throw error;
          }
        }
    };
    let given = 0;
    let next = 0;
    const lane = async () => {
      while (next < count) await take(next++);
    };
    await Promise.all(Array.from({ length: Math.min(AHEAD, count) }, lane));
    return pieces;
  };
  // Before the window closes it calls closing, which runs what the page
  // gave whenClosing (each may answer a promise) and answers once all have
  // ended, however they ended.
  const beforeClose = [];
  const whenClosing = (handler) => {
    if (typeof handler === "function") beforeClose.push(handler);
  };
  const closing = () =>
    Promise.allSettled(beforeClose.map((handler) => Promise.resolve().then(handler))).then(() => true);
  const shell = Object.freeze({
    invoke,
    invokeText,
    invokePieces,
    whenClosing,
    closing,
    pickFolder: (options) => invoke("folder_picker.open", options === undefined ? {} : options),
    openUrl: (address) => invoke("url_opener.open_url", { url: String(address) }),
  });
  Object.defineProperty(window, "tavlo", { value: shell, enumerable: false, configurable: false, writable: false });
})();
