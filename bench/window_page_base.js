// Put into the page before the shell's scripts: the page's own marks, a
// frame, the clock and the way to the probe.
(() => {
  const bench = { parses: [], marks: [] };
  Object.defineProperty(window, "__bench", { value: bench });
  bench.epoch = () => performance.timeOrigin + performance.now();
  bench.frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  bench.probe = (message) => window.webkit.messageHandlers.probe.postMessage(message).then((t) => JSON.parse(t));
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      if (e.name.startsWith("tavlo:")) bench.marks.push({ name: e.name, at: performance.timeOrigin + e.startTime });
  }).observe({ type: "mark", buffered: true });
})();
