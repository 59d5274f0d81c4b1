// The reader's actions: Listen reads the visible text in pieces and says
// when there is no voice; the note is edited in the page's own dialog,
// comes back exactly as shown and is trimmed as the store trims it; a feed's
// text cannot reorder the page's own text around it; every failed action
// says so; the save sheet works from the keyboard and draws no character the
// desktop's fonts lack.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer, waitForCalls } from "../library.mjs";

const MIN = 60000;
const now = Date.now();
const RLO = "\u202e";
// An override the feed leaves open, as the page shows it: closed at the field's end.
const PDF = "\u202c";

// Visible prose around every way a body hides text.
const hidingBody =
  "<p>First sentence of the body. Second one here!</p>" +
  '<p style="display:none">HIDDEN by display.</p>' +
  '<p>Visible <span style="visibility:hidden">HIDDEN by visibility.</span>middle ' +
  '<span style="font-size:0">HIDDEN by size.</span>text ' +
  '<span style="color:transparent">HIDDEN by colour.</span>and ' +
  '<span style="color:rgba(10, 20, 30, 0)">HIDDEN by alpha.</span>' +
  '<span aria-hidden="true">HIDDEN from assistive technology.</span>end.</p>' +
  "<p hidden>HIDDEN by attribute.</p>" +
  '<div aria-hidden="true"><p>HIDDEN <b>inside</b> an aria-hidden block.</p></div>' +
  '<div style="visibility:hidden"><p style="visibility:visible">Shown again inside.</p></div>' +
  "<p>A long sentence that runs on and on, well past the size of one piece, so that it must be cut " +
  "somewhere sensible, at a comma or a blank, never inside a word.</p>";
const hidingText =
  "Hiding story. First sentence of the body. Second one here! Visible middle text and end. Shown again inside. " +
  "A long sentence that runs on and on, well past the size of one piece, so that it must be cut " +
  "somewhere sensible, at a comma or a blank, never inside a word.";

const longBody = Array.from({ length: 400 }, (_, n) => `<p>Paragraph ${n} says a little more about the subject of the day, and then it stops.</p>`).join("");

const feeds = {
  "/alpha.xml": rss({
    title: "Alpha News",
    link: "https://alpha.example/",
    items: [
      { guid: "hiding", title: "Hiding story", content: hidingBody, link: "https://alpha.example/hiding", published: now - 2 * MIN },
      { guid: "long", title: "Long story", content: longBody, published: now - 4 * MIN },
      {
        guid: "linked",
        title: "Linked story",
        content: '<p>See <a href="https://alpha.example/elsewhere">elsewhere</a>.</p>',
        link: "https://alpha.example/linked",
        published: now - 6 * MIN,
      },
    ],
  }),
  "/evil.xml": rss({
    title: `Evil News${RLO}`,
    link: "https://evil.example/",
    items: [1, 2, 3, 4].map((n) => ({
      guid: `evil-${n}`,
      title: `Evil story ${n}${RLO}`,
      summary: `Evil summary ${n}${RLO}`,
      published: now - (180 + n) * MIN,
    })),
  }),
  // Every kind of directional control left open, in every field a feed gives.
  "/gazette.xml": rss({
    title: "Gazette \u202eSource\u2066",
    link: "https://gazette.example/",
    items: [1, 2].map((n) => ({
      guid: `gazette-${n}`,
      title: `Gazette \u202bstory ${n}\u2067`,
      summary: `Gazette \u202dsummary\u2068 ${n}`,
      author: `Gazette \u202awriter\u2066\u202e`,
      published: now - (300 + n) * MIN,
    })),
  }),
};

let s;
let feedServer;
let calls;
const page = () => s.page;

// The speech facility, replaced before the page loads by a recorder whose
// kind the test chooses: "voices" (speaks), "voiceless" (lists no voice),
// "missing" (no facility) or "failing" (its first utterance fails).
function speechStub() {
  const mode = sessionStorage.getItem("tavlo-test.speech");
  if (!mode) return;
  if (mode === "missing") {
    Object.defineProperty(window, "speechSynthesis", { value: undefined, configurable: true });
    return;
  }
  const queued = [];
  const record = { spoken: [], cancels: 0 };
  const fire = (utterance, type, error) => utterance.dispatchEvent(Object.assign(new Event(type), error ? { error } : {}));
  const speech = {
    speaking: false,
    pending: false,
    getVoices: () => (mode === "voiceless" ? [] : [{ name: "Test voice", lang: "en-GB" }]),
    addEventListener() {},
    removeEventListener() {},
    speak(utterance) {
      queued.push(utterance);
      record.spoken.push(utterance.text);
      this.speaking = true;
      if (mode === "failing" && record.spoken.length === 1) setTimeout(() => fire(utterance, "error", "synthesis-failed"), 0);
    },
    cancel() {
      record.cancels += 1;
      this.speaking = false;
      for (const utterance of queued.splice(0)) fire(utterance, "error", "canceled");
    },
  };
  window.__speech = record;
  // Every queued utterance is spoken to its end, and those queued meanwhile.
  window.__speakAll = () => {
    while (queued.length > 0) fire(queued.shift(), "end");
    speech.speaking = false;
  };
  Object.defineProperty(window, "speechSynthesis", { value: speech, configurable: true });
}

async function withSpeech(mode) {
  await page().evaluate((m) => sessionStorage.setItem("tavlo-test.speech", m), mode);
  await relaunch(page(), calls);
}

async function open(guid, title) {
  await page().click('.nav[data-scope="all"]');
  // Read ones too: a launch forgets which were opened.
  await page().uncheck("#unread-only");
  await page().click(`#list [data-guid="${guid}"]`);
  await page().waitForFunction((t) => document.getElementById("article-title").textContent === t, title);
  await settle(page());
}

async function newMessages(before, count = 1) {
  for (let waited = 0; (await s.host.log()).messages.length < before + count; waited += 25) {
    if (waited > 15000) throw new Error("no message came");
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return (await s.host.log()).messages.slice(before);
}

const messageCount = async () => (await s.host.log()).messages.length;

const focused = () =>
  page().evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return "body";
    return a.id ? `#${a.id}` : `${a.className}|${a.textContent}`;
  });

before(async () => {
  feedServer = await startFeedServer(feeds);
  s = await openPage();
  calls = recordCalls(s.page);
  await s.page.addInitScript(speechStub);
  for (const name of ["/alpha.xml", "/evil.xml", "/gazette.xml"]) {
    assert.equal((await invoke(page(), "add_source", { input: feedServer.url(name) })).ok, true);
  }
  assert.equal((await invoke(page(), "create_list", { name: "Project" })).ok, true);
  await withSpeech("voices");
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

test("Listen queues the title and the visible text in pieces, leaves hidden text out, and Stop cancels at once", async () => {
  await open("hiding", "Hiding story");
  await page().click("#listen");
  assert.equal(await page().textContent("#listen"), "Stop");
  await page().waitForFunction(() => window.__speech.spoken.length > 0);
  // A few pieces go ahead; the others follow as those end.
  assert.ok((await page().evaluate(() => window.__speech.spoken.length)) <= 3);
  await page().evaluate(() => window.__speakAll());
  assert.equal(await page().textContent("#listen"), "Listen");
  const pieces = await page().evaluate(() => window.__speech.spoken.splice(0));
  assert.ok(pieces.length > 3, JSON.stringify(pieces));
  // The title first; short sentences go together.
  assert.equal(pieces[0], "Hiding story. First sentence of the body. Second one here!");
  for (const piece of pieces) {
    assert.ok(piece.length <= 64, `a piece of ${piece.length}: ${piece}`);
    assert.equal(piece, piece.trim());
    assert.equal(piece.includes("HIDDEN"), false, `hidden text read: ${piece}`);
  }
  // Joined at blanks the pieces are the text: none was cut inside a word.
  assert.equal(pieces.join(" ").replace(/\s+/g, " "), hidingText);

  // Stop while the pieces are queued: one cancel, the label back at once, no message.
  const before = await messageCount();
  await page().click("#listen");
  assert.equal(await page().textContent("#listen"), "Stop");
  await page().waitForFunction(() => window.__speech.spoken.length > 0);
  await page().click("#listen");
  assert.equal(await page().textContent("#listen"), "Listen");
  const handed = await page().evaluate(() => window.__speech.spoken.length);
  await settle(page());
  assert.equal(await page().evaluate(() => window.__speech.cancels), 1);
  assert.equal(await page().evaluate(() => window.__speech.spoken.length), handed, "nothing more after Stop");
  assert.equal(await messageCount(), before);
  assert.equal(await page().textContent("#listen"), "Listen");
});

test("Listen on a long article keeps the cap of the whole text, in small pieces", async () => {
  await open("long", "Long story");
  await page().evaluate(() => window.__speech.spoken.splice(0));
  await page().click("#listen");
  await page().waitForFunction(() => window.__speech.spoken.length > 0);
  assert.ok((await page().evaluate(() => window.__speech.spoken.length)) <= 3);
  await page().evaluate(() => window.__speakAll());
  const pieces = await page().evaluate(() => window.__speech.spoken);
  const whole = pieces.join(" ");
  assert.ok(whole.length <= 30000 && whole.length > 29000, `${whole.length} code units`);
  assert.ok(pieces.every((piece) => piece.length <= 64));
  assert.equal(pieces[0], "Long story.");
  assert.ok(pieces[1].startsWith("Paragraph 0 says"));
  assert.equal(await page().textContent("#listen"), "Listen");
});

test("Listen with no voice says so and goes back to Listen", async () => {
  for (const mode of ["missing", "voiceless", "failing"]) {
    await withSpeech(mode);
    await open("hiding", "Hiding story");
    const before = await messageCount();
    await page().click("#listen");
    assert.deepEqual(await newMessages(before), ["there is no voice to read with"], mode);
    await page().waitForFunction(() => document.getElementById("listen").textContent === "Listen");
    await settle(page());
    assert.equal(await messageCount(), before + 1, mode);
  }
  await withSpeech("voices");
});

test("the note dialog gives back a note accepted unchanged exactly: a NUL, line breaks of every kind, 70,000 characters", async () => {
  const long = Array.from({ length: 7800 }, (_, n) => `line ${String(n).padStart(4, "0")}`).join("\n");
  assert.ok(long.length > 70000);
  const cases = [
    ["a NUL", "before\u0000after the NUL"],
    ["line breaks", "one\r\ntwo\rthree\nfour"],
    ["70,000 characters", long],
  ];
  for (const [name, note] of cases) {
    assert.equal((await invoke(page(), "set_note", { guid: "linked", note })).ok, true, name);
    await open("linked", "Linked story");
    await page().click("#note");
    assert.equal(await page().$eval("#note-dialog", (d) => d.open), true, name);
    assert.equal(await focused(), "#note-text", name);
    calls.clear();
    await page().click("#note-save");
    await waitForCalls(calls, (names) => names.includes("article"));
    await settle(page());
    assert.equal(calls[0].cmd, "set_note", name);
    assert.equal(calls[0].args.guid, "linked", name);
    assert.ok(calls[0].args.note === note, `${name}: ${calls[0].args.note.length} of ${note.length} characters came back`);
    assert.deepEqual(calls.names(), ["set_note", "snapshot", "article"], name);
    assert.equal(await page().$eval("#note-dialog", (d) => d.open), false, name);
    assert.equal(await focused(), "#note", name);
    const stored = await invoke(page(), "article", { guid: "linked" });
    assert.ok(stored.value.note === note, `${name}: the stored note`);
  }
});

test("the note dialog: an edited note is sent as typed; Cancel and Escape call nothing and give the focus back", async () => {
  await open("linked", "Linked story");
  await page().click("#note");
  await page().fill("#note-text", "A new note\nover two lines");
  calls.clear();
  await page().click("#note-save");
  await waitForCalls(calls, (names) => names.includes("article"));
  await settle(page());
  assert.deepEqual(calls[0], { cmd: "set_note", args: { guid: "linked", note: "A new note\nover two lines" } });
  assert.equal(await page().textContent("#article-body .article-note"), "NoteA new note\nover two lines");
  // Shown as written: the line break stays a line break.
  assert.equal(
    await page().evaluate(() => document.getElementById("article-body").shadowRoot.querySelector(".article-note").innerText),
    "Note\nA new note\nover two lines",
  );

  for (const close of [() => page().click("#note-cancel"), () => page().keyboard.press("Escape")]) {
    await page().click("#note");
    assert.equal(await page().inputValue("#note-text"), "A new note\nover two lines");
    await page().fill("#note-text", "not to be kept");
    calls.clear();
    await close();
    await settle(page());
    assert.deepEqual(calls.names(), []);
    assert.equal(await page().$eval("#note-dialog", (d) => d.open), false);
    assert.equal(await focused(), "#note");
  }
  assert.equal(await page().textContent("#article-body .article-note"), "NoteA new note\nover two lines");
});

// Of each element, whether the feed's text in it sits in an isolating element.
const isolation = (selector, text) =>
  page().$$eval(
    selector,
    (elements, wanted) =>
      elements.map((element) => {
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.data.includes(wanted)) continue;
          for (let at = node.parentElement; at && element.contains(at); at = at.parentElement) {
            if (["isolate", "plaintext", "isolate-override"].includes(getComputedStyle(at).unicodeBidi)) return true;
          }
          return false;
        }
        return null;
      }),
    text,
  );

// Whether the characters of the page's own text `tail`, after the feed's
// text in `selector`, are drawn left to right in the order they are read.
const inOrder = (selector, tail) =>
  page().$eval(
    selector,
    (element, wanted) => {
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf(wanted);
        if (at < 0) continue;
        const lefts = [];
        for (let i = at; i < at + wanted.length; i += 1) {
          if (/\s/.test(node.data[i])) continue;
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          lefts.push(range.getBoundingClientRect().left);
        }
        return lefts.length > 2 && lefts.every((left, i) => i === 0 || left > lefts[i - 1]);
      }
      return `no "${wanted}" in ${element.textContent}`;
    },
    tail,
  );

test("an unterminated right-to-left override in feed text reorders none of the page's own text", async () => {
  assert.equal((await invoke(page(), "create_list", { name: `Evil list${RLO}` })).ok, true);
  assert.equal((await invoke(page(), "add_to_list", { name: `Evil list${RLO}`, guid: "evil-1" })).ok, true);
  await relaunch(page(), calls);
  const evil = feedServer.url("/evil.xml");

  // The row's age after the source title, in every layout that draws the meta line.
  await page().click(`#sources [data-source="${evil}"]`);
  const row = '#list [data-guid="evil-2"] .meta-text';
  assert.match(await page().textContent(row), /^Evil News\u202e\u202c · 3 h$/);
  assert.equal(await inOrder(row, " · 3 h"), true, "the age in a row");
  assert.equal(await inOrder("#stream-title", "4 unread"), true, "the unread count after the feed's title");

  // The reader head's date after the source title.
  await page().click('#list [data-guid="evil-2"]');
  await page().waitForFunction(() => document.getElementById("article-title").textContent.startsWith("Evil story 2"));
  const date = await page().$eval("#article-source > span:last-child", (span) => span.textContent.split(" \u00b7 ")[1]);
  assert.ok(/\d/.test(date), date);
  assert.equal(await inOrder("#article-source > span:last-child", ` \u00b7 ${date}`), true, "the date in the reader head");

  // Every place that draws a feed's text holds it in an isolating element.
  await page().click("#save");
  const places = [
    ["#list .meta-text", "Evil News"],
    ["#list .headline", "Evil story"],
    ["#list .summary", "Evil summary"],
    ["#article-source > span:last-child", "Evil News"],
    ["#sources .feed .title", "Evil News"],
    ["#lists .title", "Evil list"],
    ["#save-choices .save-choice:nth-child(3)", "Evil list"],
    ["#stream-title", "Evil News"],
  ];
  for (const [selector, text] of places) {
    const found = await isolation(selector, text);
    assert.ok(found.length > 0 && found.every((one) => one === true || one === null) && found.includes(true), `${selector}: ${found}`);
  }
  await page().keyboard.press("Escape");

  await page().click(`#lists [data-list="Evil list${RLO}"]`);
  assert.deepEqual(await isolation("#stream-title", "Evil list"), [true]);

  await page().click('.nav[data-scope="today"]');
  for (const [selector, text] of [
    [".feed-group-head .name", "Evil News"],
    [".feed-peek .peek-title", "Evil story"],
  ]) {
    const found = await isolation(selector, text);
    assert.ok(found.includes(true) && !found.includes(false), `${selector}: ${found}`);
  }
});

// Each case: a feed's text, and the same text closed as the page shows it.
const CLOSINGS = [
  ["no control", "plain text", "plain text"],
  ["an override", "a\u202eb", "a\u202eb\u202c"],
  ["an embedding and an override", "\u202ba\u202db", "\u202ba\u202db\u202c\u202c"],
  ["an isolate", "a\u2066b", "a\u2066b\u2069"],
  ["an override, then an isolate", "Gazette \u202eSource\u2066", "Gazette \u202eSource\u2066\u2069\u202c"],
  ["an isolate, then an override", "\u2067a\u202eb", "\u2067a\u202eb\u202c\u2069"],
  ["balanced", "\u202ea\u202c \u2068b\u2069", "\u202ea\u202c \u2068b\u2069"],
  ["a PDF inside an isolate closes nothing outside it", "\u202ea\u2066b\u202c", "\u202ea\u2066b\u202c\u2069\u202c"],
  ["a PDI closes the embeddings opened after its isolate", "\u2066a\u202bb\u2069\u202ec", "\u2066a\u202bb\u2069\u202ec\u202c"],
  ["stray closers", "\u202c\u2069a", "\u202c\u2069a"],
  ["none", null, ""],
];

test("a feed's open directional controls are closed at the field's end, innermost first", async () => {
  const closed = await page().evaluate(async (cases) => {
    const { closedBidi } = await import(new URL("format.js", location.href).href);
    return cases.map(([, text]) => closedBidi(text));
  }, CLOSINGS);
  CLOSINGS.forEach(([name, , want], index) => assert.equal(closed[index], want, name));
});

test("unclosed overrides, embeddings and isolates in every field of the head, the rows and the sidebar end there", async () => {
  await relaunch(page(), calls);
  const gazette = feedServer.url("/gazette.xml");
  const source = "Gazette \u202eSource\u2066\u2069\u202c";
  await page().click(`#sources [data-source="${gazette}"]`);
  const fields = [
    ['#sources .feed[data-source*="gazette"] .title', source],
    ["#stream-title bdi", source],
    ['#list [data-guid="gazette-2"] .meta-text bdi', source],
    ['#list [data-guid="gazette-2"] .headline', "Gazette \u202bstory 2\u2067\u2069\u202c"],
    ['#list [data-guid="gazette-2"] .summary', "Gazette \u202dsummary\u2068 2\u2069\u202c"],
  ];
  for (const [selector, text] of fields) assert.equal(await page().textContent(selector), text, selector);
  assert.equal(await inOrder('#list [data-guid="gazette-2"] .meta-text', " \u00b7 5 h"), true, "the age in a row");
  assert.equal(await inOrder("#stream-title", "2 unread"), true, "the unread count after the feed's title");

  await page().click('#list [data-guid="gazette-2"]');
  await page().waitForFunction(() => document.getElementById("article-title").textContent.startsWith("Gazette"));
  const head = [
    ["#article-source bdi", source],
    ["#article-title", "Gazette \u202bstory 2\u2067\u2069\u202c"],
    ["#article-author", "Gazette \u202awriter\u2066\u202e\u202c\u2069\u202c"],
  ];
  for (const [selector, text] of head) assert.equal(await page().textContent(selector), text, selector);
  const date = await page().$eval("#article-source > span:last-child", (span) => span.textContent.split(" \u00b7 ")[1]);
  assert.equal(await inOrder("#article-source > span:last-child", ` \u00b7 ${date}`), true, "the date in the reader head");

  // Today by feed: the card's name and previews.
  await page().click('.nav[data-scope="today"]');
  await page().check("#group-today");
  const card = `#list [data-group="${gazette}"]`;
  assert.equal(await page().textContent(`${card} .name`), source);
  assert.equal(await page().textContent(`${card} [data-guid="gazette-1"] .peek-title`), "Gazette \u202bstory 1\u2067\u2069\u202c");
});

test("a failed URL opener is told, for Open original and for a link in the body", async () => {
  await open("linked", "Linked story");
  const cases = [
    ["Open original", () => page().click("#open-original"), "https://alpha.example/linked"],
    ["a body link", () => page().click("#article-body a"), "https://alpha.example/elsewhere"],
  ];
  for (const [name, act, address] of cases) {
    const before = await messageCount();
    const text = `no browser could open it (${name})`;
    await s.host.failOpener(text);
    await act();
    assert.deepEqual(await newMessages(before), [text], name);
    assert.equal((await s.host.log()).opened.at(-1), address, name);
  }
  // An opener that works shows nothing.
  const before = await messageCount();
  await page().click("#open-original");
  await settle(page());
  assert.equal(await messageCount(), before);
});

test("the note and save-sheet actions that fail say so and call nothing after the failed command", async () => {
  assert.equal((await invoke(page(), "add_to_list", { name: "Project", guid: "hiding" })).ok, true);
  await relaunch(page(), calls);
  await open("hiding", "Hiding story");
  const choose = (selector) => async () => {
    await page().click("#save");
    await page().click(`#save-choices ${selector}`);
  };
  const cases = [
    [
      "set_note",
      async () => {
        await page().click("#note");
        await page().fill("#note-text", "kept nowhere");
        await page().click("#note-save");
      },
    ],
    ["set_saved", choose('[data-where=""]:not([data-new])')],
    ["add_to_list", choose('[data-where="Evil list\u202e"]')],
    ["remove_from_list", choose('[data-where="Project"]')],
    [
      "create_list",
      async () => {
        page().once("dialog", (dialog) => dialog.accept("Fresh list"));
        await choose("[data-new]")();
      },
    ],
  ];
  for (const [command, act] of cases) {
    const text = `${command} refused here`;
    const before = await messageCount();
    await s.host.fail(command, text);
    calls.clear();
    await act();
    assert.deepEqual(await newMessages(before), [text], command);
    await settle(page());
    assert.deepEqual(calls.names(), [command], `${command}: nothing after it`);
    assert.equal(await page().isHidden("#save-sheet"), true, command);
  }

  // Refused as a change to an article the library no longer holds: taken
  // back and told, and the library is loaded again, so that the pane shows
  // what the library holds.
  const gone = "that article is no longer in the library";
  const shown = async () => ({
    note: await page().evaluate(() => document.getElementById("article-body").shadowRoot.querySelector(".article-note")?.textContent ?? null),
    save: await page().textContent("#save"),
    saved: await page().textContent("#count-saved"),
    choices: await page().$$eval("#save-choices .save-choice", (nodes) => nodes.map((node) => node.textContent)),
  });
  await page().click("#save");
  await page().keyboard.press("Escape");
  const kept = await shown();
  for (const [command, act] of cases.filter(([command]) => command !== "create_list")) {
    const before = await messageCount();
    await s.host.fail(command, gone);
    calls.clear();
    await act();
    assert.deepEqual(await newMessages(before), [gone], command);
    await waitForCalls(calls, (names) => names.includes("snapshot"));
    await settle(page());
    assert.deepEqual(calls.names(), [command, "snapshot"], `${command}: the library loaded again`);
    await page().click("#save");
    await page().keyboard.press("Escape");
    assert.deepEqual(await shown(), kept, `${command}: taken back`);
  }
});

test("the save sheet from the keyboard: it takes the focus, Escape gives it back, Tab goes into it, a choice leaves the focus on Save", async () => {
  await open("linked", "Linked story");
  const choices = () => page().$$eval("#save-choices .save-choice", (nodes) => nodes.map((node) => node.textContent));
  for (const opener of ["#save", "#add-to-list"]) {
    await page().focus(opener);
    await page().keyboard.press("Enter");
    assert.equal(await page().isVisible("#save-sheet"), true, opener);
    assert.equal(await focused(), "save-choice|+ Read later", opener);
    await page().keyboard.press("ArrowDown");
    assert.equal(await focused(), "save-choice|+ Project", opener);
    await page().keyboard.press("Escape");
    assert.equal(await page().isHidden("#save-sheet"), true, opener);
    assert.equal(await focused(), opener, opener);
  }
  // Tab from the button that opened it reaches the choices before the other buttons; Shift+Tab goes back.
  await page().click("#save");
  await page().focus("#save");
  await page().keyboard.press("Tab");
  assert.equal(await focused(), "save-choice|+ Read later");
  await page().keyboard.press("Shift+Tab");
  assert.equal(await focused(), "#save");
  await page().keyboard.press("Tab");
  // The plain plus, which every desktop font has; the tick where the article is.
  assert.deepEqual(await choices(), ["+ Read later", "+ Project", `+ Evil list${RLO}${PDF}`, "+ New reading list\u2026"]);
  calls.clear();
  await page().keyboard.press("Enter");
  await waitForCalls(calls, (names) => names.includes("article"));
  await settle(page());
  assert.deepEqual(calls[0], { cmd: "set_saved", args: { guid: "linked", saved: true } });
  assert.equal(await page().isHidden("#save-sheet"), true);
  assert.equal(await focused(), "#save");
  assert.equal(await page().textContent("#save"), "Saved");
  await page().keyboard.press("Enter");
  assert.deepEqual((await choices()).slice(0, 2), ["\u2713 Read later", "+ Project"]);
  await page().keyboard.press("Escape");
});

// A note as the page shows it at once, before the store has it, and as the
// store keeps it: both trim the characters of Unicode White_Space and no
// others (JavaScript's own trim also takes U+FEFF and leaves U+0085), and a
// note with nothing left is none.
const NOTE_ENDS = [
  ["an emptied note", "", null],
  ["blanks, a tab and line breaks", " \t\n\r ", null],
  ["U+000B, U+000C", "\u000b\u000c", null],
  ["U+0085 next line", "\u0085", null],
  ["U+00A0 no-break space", "\u00a0", null],
  ["U+1680 ogham space mark", "\u1680", null],
  ["U+2000 to U+200A", "\u2000\u2005\u200a", null],
  ["U+2028, U+2029", "\u2028\u2029", null],
  ["U+202F, U+205F, U+3000", "\u202f\u205f\u3000", null],
  ["U+FEFF zero width no-break space", "\ufeff", "\ufeff"],
  ["U+200B zero width space", "\u200b", "\u200b"],
  ["U+180E Mongolian vowel separator", "\u180e", "\u180e"],
  ["U+001C to U+001F", "\u001c\u001f", "\u001c\u001f"],
  ["a word among them", "\u0085\u3000word\ufeff\u00a0\u2029", "word\ufeff"],
];

test("a note is trimmed of the same white space on the page as in the store", async () => {
  await open("linked", "Linked story");
  const shownNote = () =>
    page().evaluate(async () => {
      const { view } = await import(new URL("state.js", location.href).href);
      const block = document.querySelector("#article-body").shadowRoot.querySelector(".article-note");
      return { block: block?.textContent ?? null, state: view.state.items.find((item) => item.guid === "linked")?.note };
    });
  try {
    for (const [name, typed, kept] of NOTE_ENDS) {
      await s.host.hold("set_note");
      await page().click("#note");
      await page().fill("#note-text", typed);
      await page().click("#note-save");
      for (let waited = 0; !(await s.host.held()).some((call) => call.cmd === "set_note"); waited += 25) {
        if (waited > 15000) throw new Error(`${name}: set_note was never held`);
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      const shown = await shownNote();
      await s.host.releaseAll();
      await settle(page());
      const stored = (await invoke(page(), "article", { guid: "linked" })).value.note;
      assert.equal(stored, kept, `${name}: stored`);
      assert.deepEqual(shown, { block: stored === null ? null : `Note${stored}`, state: stored }, `${name}: shown at once`);
    }
  } finally {
    await s.host.releaseAll();
  }
});
