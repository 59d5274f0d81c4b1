// The page's alert and confirm become the folder picker's message and
// confirmation boxes; prompt stays the web view's own.
(() => {
  "use strict";
  const shell = window.tavlo;
  if (!shell) return;
  window.alert = function alert(message) {
    const text = arguments.length === 0 ? "" : String(message);
    shell.invoke("folder_picker.message", { message: text }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    const text = arguments.length === 0 ? "" : String(message);
    return shell.invoke("folder_picker.confirm", { message: text });
  };
})();
