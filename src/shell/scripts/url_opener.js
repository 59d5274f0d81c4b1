// Links meant for a new window (target _blank, or a click with control or
// shift) open in the default browser. Runs after the page's own handlers, so
// a page that already handled the click is left alone.
(() => {
  "use strict";
  const shell = window.tavlo;
  if (!shell) return;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event
      .composedPath()
      .find((node) => node instanceof Element && node.localName.toLowerCase() === "a");
    if (!link) return;
    const href = link.getAttribute("href");
    if (href === null || href === "") return;
    if (link.getAttribute("target") !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let address;
    try {
      address = new URL(href, document.baseURI);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(address.protocol)) return;
    event.preventDefault();
    shell.openUrl(address.href).catch(() => {});
  });
})();
