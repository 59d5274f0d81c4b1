// The page's way to the native side: window.tavlo with invoke, invokeText,
// pickFolder and openUrl. In the window the calls go to the script message
// handler "tavlo"; anywhere else (the test host) they are posted to "ipc"
// beside the page. Either way the answer is an envelope {ok, value} or
// {ok, error}: invoke settles with the value or the error, invokeText hands
// over the envelope's text as it came, for the page to read where it likes.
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
  const invokeText = (command, args) => {
    const message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    if (native) return native.postMessage(message).then(String);
    return fetch(endpoint, { method: "POST", headers: { "Content-Type": "application/json" }, body: message })
      .then((response) => response.text());
  };
  const invoke = (command, args) => invokeText(command, args).then(settle);
  const shell = Object.freeze({
    invoke,
    invokeText,
    pickFolder: (options) => invoke("folder_picker.open", options === undefined ? {} : options),
    openUrl: (address) => invoke("url_opener.open_url", { url: String(address) }),
  });
  Object.defineProperty(window, "tavlo", { value: shell, enumerable: false, configurable: false, writable: false });
})();
