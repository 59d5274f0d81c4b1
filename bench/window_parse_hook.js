// Put into the page after window_page_base.js, for the launch table only:
// the snapshot's parse, where the page parses it with its own JSON.parse,
// and the frame painted after it. A page that parses elsewhere (a worker)
// leaves `parses` empty, and the table says so.
(() => {
  const bench = window.__bench;
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text !== "string" || !text.startsWith('{"ok":true,"value":{"sources":'))
      return parse.call(this, text, reviver);
    const entry = { start: bench.epoch(), length: text.length, drawn: 0 };
    const value = parse.call(this, text, reviver);
    entry.end = bench.epoch();
    bench.parses.push(entry);
    bench.frame().then(() => { entry.drawn = bench.epoch(); });
    return value;
  };
})();
