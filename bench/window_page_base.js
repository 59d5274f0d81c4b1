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
  // The longest the page's thread is held while watched: Long Tasks where
  // the engine has them, and always the longest gap between two animation
  // frames. With `fromInput`, the first gap runs from the watch's start, so
  // that a frame held back from the input on counts.
  bench.longTasks = (PerformanceObserver.supportedEntryTypes ?? []).includes("longtask");
  bench.holdMeter = () => {
    const hold = { on: false, last: 0, gap: 0, task: 0 };
    const beat = () => {
      if (!hold.on) return;
      const now = performance.now();
      if (hold.last) hold.gap = Math.max(hold.gap, now - hold.last);
      hold.last = now;
      requestAnimationFrame(beat);
    };
    if (bench.longTasks)
      new PerformanceObserver((list) => {
        if (hold.on) for (const e of list.getEntries()) hold.task = Math.max(hold.task, e.duration);
      }).observe({ type: "longtask" });
    return {
      watch: (fromInput = false) => {
        Object.assign(hold, { on: true, last: fromInput ? performance.now() : 0, gap: 0, task: 0 });
        requestAnimationFrame(beat);
      },
      held: () => {
        hold.on = false;
        return Math.max(hold.gap, hold.task);
      },
    };
  };
})();
