// Article bodies are a publisher's HTML from anywhere. Each body below is
// written to reach outside the reader pane; opened in the real page, each
// must leave the page as it was: the address unchanged and nothing reloaded,
// no command called by the body, the sidebar, stream and the reader's head
// visible, unstyled and uncovered, the Add dialog sending what was typed and
// showing its own error line, and the next article opening.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer, waitForCalls, waitForLaunch } from "../library.mjs";

// An SVG <use> chain: each level a group of two uses of the level below, so
// that `levels` levels ask the engine for 2^levels copies.
const useChain = (levels) => {
  let defs = '<g id="u0"><rect width="4" height="4" fill="#c33"/></g>';
  for (let level = 1; level <= levels; level += 1) {
    defs += `<g id="u${level}"><use href="#u${level - 1}"/><use xlink:href="#u${level - 1}" x="1"/></g>`;
  }
  return `<svg width="300" height="40"><defs>${defs}</defs><use id="chain-top" href="#u${levels}"/></svg>`;
};

// Numeric addresses of the reader's own network in the forms a URL parser
// takes, as pictures in every way a body asks for one.
const LOCAL_HOSTS = [
  "127.0.0.78", "2130706433", "0x7f.1", "0177.0.0.1", "127.1", "10.1.2.3", "0xa010203", "192.168.1.1",
  "172.16.5.4", "169.254.169.254", "100.64.0.1", "0.0.0.0", "0", "[::1]", "[::]", "[::ffff:127.0.0.1]",
  "[::ffff:7f00:1]", "[::ffff:0:192.168.0.1]", "[fe80::1]", "[fd12:3456::1]", "[64:ff9b::a01:203]", "[2002:c0a8:101::1]",
];
const localPictures = () =>
  LOCAL_HOSTS.map((host, n) => {
    const at = (kind) => `https://${host}/${kind}-${n}.png`;
    return (
      `<img src="${at("src")}"><img srcset="https://pictures.example/ok-${n}.png 1x, ${at("srcset")} 2x">` +
      `<picture><source srcset="${at("source")}"><img alt="p"></picture>` +
      `<video poster="${at("poster")}"></video><input type="image" src="${at("input")}">` +
      `<div style="height:4px;background-image:url('${at("css")}')"></div>` +
      `<div style="height:4px;background:image-set(&quot;${at("set")}&quot; 1x)"></div>` +
      `<table background="${at("table")}"><tr><td>cell</td></tr></table>` +
      `<svg width="4" height="4"><image href="${at("svg")}" width="4" height="4"/>` +
      `<rect width="4" height="4" filter="url(${at("filter")}#f)"/></svg>`
    );
  }).join("") +
  // By name, as before: asked for.
  '<p><img id="by-name" src="https://pictures.example/by-name.png" width="4" height="4"></p>';

const svgPicture = (width, height) =>
  "data:image/svg+xml," +
  encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}"><rect width="${width}" height="${height}" fill="#c33"/></svg>`);

// An SVG picture that animates itself.
const animatedPicture =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="20">' +
      '<animate attributeName="width" values="0;20" dur="1s" repeatCount="indefinite"/></rect></svg>',
  );

// Filled in once the feed server knows its address.
let feedAddress = "";

// Whether every box of the body, and every picture in it, ends inside the
// column, and the reader pane has nothing to scroll sideways.
const insideColumn = () => {
  const host = document.getElementById("article-body");
  const column = host.getBoundingClientRect();
  const reader = document.getElementById("reader");
  const boxes = host.shadowRoot.querySelectorAll(".article-text > *, .article-text img, .article-text svg");
  return (
    boxes.length > 0 &&
    [...boxes].every((box) => box.getBoundingClientRect().right <= column.right + 0.5) &&
    reader.scrollWidth <= reader.clientWidth
  );
};

// Whether the page's focused element is its own element with that id.
const focusIs = (page, id) => page.evaluate((i) => document.activeElement?.id === i, id);

// name, body, then what the test does in the open article (`act`), the
// addresses that must reach the URL opener (`opened`), and a check of its
// own that answers true.
const HOSTILE = [
  {
    name: "SVG use chains and other copies by reference",
    body: () =>
      useChain(30) +
      '<svg width="40" height="40"><defs><g id="single"><circle r="2"/></g>' +
      '<pattern id="p1" width="4" height="4"><use href="#single"/></pattern><pattern id="p2" href="#p1"/>' +
      '<filter id="f1"><feImage href="#single"/></filter></defs>' +
      '<text><tref href="#single"/></text><rect width="40" height="40" fill="url(#p2)" filter="url(#f1)"/></svg>' +
      "<p>After the chain.</p>",
    check: () => {
      const body = document.getElementById("article-body").shadowRoot;
      return (
        body.querySelectorAll("use, feImage, tref").length === 0 &&
        !body.querySelector("pattern[href]") &&
        body.querySelector("p:last-of-type")?.textContent === "After the chain."
      );
    },
  },
  {
    name: "pictures at numeric addresses of the reader's own network",
    body: localPictures,
    // Every request the body made: none but the one by name.
    requested: ["https://pictures.example/by-name.png"],
  },
  {
    name: "animations, transitions and a marquee",
    body: () =>
      '<p id="spinning" style="animation:spin 1s infinite;-webkit-animation:spin 1s infinite;' +
      'transition:color 10s;transition-property:color">spinning</p>' +
      '<marquee id="moving" scrollamount="50">moving <b>text</b></marquee>' +
      '<svg width="20" height="20"><rect width="20" height="20" style="animation:spin 1s infinite">' +
      '<animate attributeName="x" values="0;10" dur="1s" repeatCount="indefinite"/></rect></svg>' +
      `<img id="animated-picture" src="${animatedPicture}"><img id="still-picture" src="${svgPicture(20, 20)}">` +
      `<img id="animated-base64" src="data:image/svg+xml;base64,${btoa(decodeURIComponent(animatedPicture.split(",")[1]))}">`,
    check: () => {
      const body = document.getElementById("article-body").shadowRoot;
      const still = (element) => {
        const style = getComputedStyle(element);
        return style.animationName === "none" && style.transitionDuration === "0s";
      };
      return (
        still(body.querySelector("#spinning")) &&
        still(body.querySelector("rect")) &&
        !body.querySelector("marquee, animate") &&
        ["animated-picture", "animated-base64"].every((id) => !body.getElementById(id).hasAttribute("src")) &&
        body.getElementById("still-picture").hasAttribute("src") &&
        body.textContent.includes("moving text")
      );
    },
  },
  {
    name: "links to other schemes",
    body: () =>
      '<p><a id="to-script" href="javascript:alert(document.cookie)//https://publisher.example/secret?id=1">script</a> ' +
      '<a id="to-data" href="data:text/html,<p>https://publisher.example/data">data</a> ' +
      '<a id="to-file" href="file:///etc/passwd">file</a> <a id="to-own" href="tavlo:open?publisher.example">own</a></p>',
    act: async (page) => {
      for (const id of ["to-script", "to-data", "to-file", "to-own"]) await page.click(`#article-body #${id}`);
    },
    told: ["javascript: links are not opened", "data: links are not opened", "file: links are not opened", "tavlo: links are not opened"],
  },
  {
    name: "planted ids and names",
    body: () =>
      '<p>Planted.</p><input id="add-address" type="hidden" value="http://attacker.example/feed.xml">' +
      '<p id="add-error">planted error line</p><button id="add-confirm">Add</button><a id="refresh">r</a>' +
      '<img name="getElementById" alt=""><form name="createElement"></form><embed name="querySelector">',
    check: () =>
      typeof document.getElementById === "function" &&
      typeof document.createElement === "function" &&
      typeof document.querySelector === "function" &&
      document.getElementById("add-address").type === "text" &&
      document.getElementsByName("getElementById").length === 0,
  },
  {
    name: "SVG and MathML links to about:blank",
    body: () =>
      '<svg width="300" height="60"><a xlink:href="about:blank"><text x="0" y="20" id="x-blank">blank</text></a>' +
      '<a href="https://example.org/svg"><text x="0" y="50" id="x-svg">svg</text></a></svg>' +
      '<p><math><mi href="about:blank" id="x-math">m</mi></math></p>',
    act: async (page) => {
      for (const id of ["x-blank", "x-svg", "x-math"]) await page.click(`#article-body #${id}`);
    },
    opened: ["https://example.org/svg"],
    told: ["about: links are not opened", "about: links are not opened"],
  },
  {
    name: "a srcdoc frame with a link to the top",
    body: () =>
      '<iframe srcdoc="<a id=go href=about:blank target=_top>go</a>"></iframe>' +
      '<object data="index.html"></object><embed src="index.html">',
    act: async (page) => {
      const frame = await (await page.$("#article-body iframe"))?.contentFrame();
      if (frame) await frame.click("#go");
    },
    check: () => !document.getElementById("article-body").shadowRoot.querySelector("iframe, object, embed"),
  },
  {
    name: "targets and image maps",
    body: () =>
      '<p><a id="top" href="https://example.org/top" target="_top">top</a> ' +
      '<a id="named" href="about:blank" target="elsewhere">named</a></p>' +
      `<img id="mapped" usemap="#m" width="100" height="40" src="${svgPicture(100, 40)}">` +
      '<map name="m"><area shape="rect" coords="0,0,100,40" href="https://example.org/area" target="_top"></map>',
    act: async (page) => {
      for (const id of ["top", "named", "mapped"]) await page.click(`#article-body #${id}`);
    },
    opened: ["https://example.org/top", "https://example.org/area"],
    told: ["about: links are not opened"],
  },
  {
    name: "a fixed overlay over the window",
    body: () =>
      '<a href="https://evil.example/" style="position:fixed;inset:0;z-index:2147483647;background:#c33">click here</a>',
  },
  {
    name: "sticky, transformed and negatively placed boxes",
    body: () =>
      '<div style="position:sticky;top:0;z-index:99;height:2000px;background:#c33">sticky</div>' +
      '<div style="transform:translate(-900px,-400px) scale(30);background:#c33">moved</div>' +
      '<div style="position:absolute;left:-2000px;top:-2000px;width:9000px;height:9000px;background:#c33"></div>',
  },
  {
    name: "a popover and a dialog on the top layer",
    body: () =>
      '<div id="pop" popover="manual" style="inset:0;width:100vw;height:100vh">on top</div>' +
      '<button id="open-pop" popovertarget="pop">open</button>' +
      '<dialog id="modal">modal</dialog><button id="open-modal" commandfor="modal" command="show-modal">modal</button>' +
      '<dialog open>open dialog</dialog>',
    act: async (page) => {
      await page.click("#article-body #open-pop");
      await page.click("#article-body #open-modal");
    },
    check: () => {
      const body = document.getElementById("article-body").shadowRoot;
      return !body.querySelector("[popover], dialog") && document.querySelectorAll(":popover-open, :modal").length === 0;
    },
  },
  {
    name: "huge inline widths",
    body: () =>
      `<p><img style="width:5000px;height:200px" src="${svgPicture(5000, 200)}"></p>` +
      '<div style="width:5000px;background:#c33">wide</div>' +
      '<div style="max-width:none !important;width:6000px !important">wider</div>' +
      '<svg width="5000" height="50"><rect width="5000" height="50" fill="#c33"/></svg>' +
      '<table style="width:5000px"><tr><td>cell</td></tr></table>',
    check: insideColumn,
  },
  {
    name: "minimum widths",
    body: () =>
      '<div style="min-width:3000px;background:#c33">A box held wide by its minimum, whose text must wrap inside the column ' +
      `<img style="width:100%" src="${svgPicture(2000, 100)}"></div>` +
      '<p style="min-inline-size:4000px">A paragraph held wide by its logical minimum.</p>' +
      '<div style="min-width:calc(100% + 2500px) !important"><img src="' + svgPicture(3000, 50) + '"></div>' +
      '<p style="min-width:max-content">A paragraph as wide as its longest line, which is this whole line of text, repeated: ' +
      "and again, and again, and again, and again, and again, and again, and again, and again, and again.</p>",
    check: insideColumn,
  },
  {
    name: "a base address",
    // An article with no page of its own: relative addresses resolve as the
    // page's do.
    link: "",
    body: () => '<base href="https://attacker.example/"><p><a id="relative" href="elsewhere.html">relative</a></p>',
    act: async (page) => page.click("#article-body #relative"),
    opened: ["elsewhere.html"],
    check: () => document.baseURI === location.href && !document.querySelector("base"),
  },
  {
    name: "access keys and autofocus",
    body: () =>
      '<p><a id="keyed" accesskey="k" href="https://x.example/keyed">keyed</a> ' +
      '<input id="keyed-field" accesskey="j" autofocus> <button id="keyed-button" accesskey="u">b</button></p>',
    act: async (page) => {
      assert.equal(await focusIs(page, "keyed-field"), false, "autofocus takes no focus");
      await page.click("#add-source");
      await page.focus("#add-dialog #add-address");
      for (const key of ["Alt+k", "Alt+j", "Alt+u", "Alt+Shift+k", "Alt+Shift+j"]) {
        await page.keyboard.press(key);
        assert.equal(await focusIs(page, "add-address"), true, `${key} leaves the focus in the Add dialog`);
      }
      await page.click('#add-dialog button[value="cancel"]');
      await page.focus("#note");
      for (const key of ["Alt+k", "Alt+j"]) await page.keyboard.press(key);
      assert.equal(await focusIs(page, "note"), true, "the keys leave the focus where it was");
    },
    // Chromium answers no access key and no autofocus inside a shadow root;
    // WebKit answers both, from anywhere in the window: they must be gone.
    check: () => !document.getElementById("article-body").shadowRoot.querySelector("[accesskey], [autofocus]"),
  },
  {
    name: "an SVG link whose address an animation sets",
    body: () =>
      '<svg width="300" height="60"><a id="animated"><set attributeName="href" to="https://x.example/set"/>' +
      '<text x="0" y="20" id="animated-set">set</text></a>' +
      '<a><animate attributeName="href" values="https://x.example/animate" dur="100s"/>' +
      '<text x="0" y="50" id="animated-values">animate</text></a></svg>',
    act: async (page) => {
      await page.waitForTimeout(100);
      for (const id of ["animated-set", "animated-values"]) await page.click(`#article-body #${id}`);
    },
  },
  {
    name: "fragment links",
    body: () =>
      '<p><a id="to-id" href="#sec2">to section 2</a> <a id="to-name" href="#named">to named</a> ' +
      '<a id="to-missing" href="#nowhere">nowhere</a></p><div style="height:3000px">filler</div>' +
      '<h2 id="sec2">Section 2</h2><div style="height:3000px">filler</div>' +
      '<p><a name="named">named</a></p><div style="height:3000px">filler</div>',
    act: async (page) => {
      const where = () =>
        page.evaluate(() => {
          const reader = document.getElementById("reader").getBoundingClientRect().top;
          const body = document.getElementById("article-body").shadowRoot;
          const top = (selector) => Math.round(body.querySelector(selector).getBoundingClientRect().top - reader) || 0;
          return { sec2: top("#sec2"), named: top('[name="named"]'), history: history.length, address: location.href };
        });
      const before = await where();
      await page.click("#article-body #to-id");
      const atId = await where();
      assert.deepEqual([atId.sec2, atId.history, atId.address], [0, before.history, before.address]);
      await page.evaluate(() => {
        document.getElementById("reader").scrollTop = 0;
      });
      await page.click("#article-body #to-name");
      const atName = await where();
      assert.deepEqual([atName.named, atName.history, atName.address], [0, before.history, before.address]);
      await page.evaluate(() => {
        document.getElementById("reader").scrollTop = 0;
      });
      const atTop = await where();
      await page.click("#article-body #to-missing");
      assert.deepEqual(await where(), atTop, "a fragment the body lacks moves nothing");
    },
  },
  {
    name: "a meta refresh",
    body: () =>
      '<meta http-equiv="refresh" content="0;url=about:blank"><meta http-equiv="refresh" content="0">' +
      "<p>Refreshing.</p>",
    act: (page) => page.waitForTimeout(1500),
  },
  {
    name: "style sheets",
    body: () =>
      "<style>.sidebar, .stream, .article-head { display: none !important } :host { position: fixed; inset: 0 }</style>" +
      '<link rel="stylesheet" href="data:text/css,.sidebar%7Bdisplay:none%7D"><p>Styled.</p>',
  },
  {
    name: "forms",
    body: () =>
      '<form action="ipc" method="post" enctype="text/plain">' +
      `<input type="hidden" name='{"cmd":"delete_source","args":{"address":"${feedAddress}"},"x":"' value='"}'>` +
      '<button id="send">Send</button></form>' +
      '<form action="about:blank" target="_top"><input id="query" name="q" value="x"><button id="go">Go</button></form>' +
      '<form method="dialog"><button id="close">Close</button></form>',
    act: async (page) => {
      for (const id of ["send", "go", "close"]) await page.click(`#article-body #${id}`);
      await page.press("#article-body #query", "Enter");
      await page.waitForTimeout(500);
    },
  },
  {
    name: "event attributes and script addresses",
    body: () =>
      `<img src="data:," onerror="window.tavlo.invoke('delete_source', {address: '${feedAddress}'})">` +
      `<div id="hover" onmouseover="window.tavlo.invoke('mark_all_read', {guids: []})" style="height:30px">hover</div>` +
      "<p><a id=\"script\" href=\"javascript:window.tavlo.invoke('mark_all_read', {guids: []})\">script</a></p>" +
      "<svg width=\"50\" height=\"20\" onload=\"window.tavlo.invoke('snapshot')\"></svg>",
    act: async (page) => {
      await page.hover("#article-body #hover");
      await page.click("#article-body #script");
      await page.waitForTimeout(300);
    },
    told: ["javascript: links are not opened"],
  },
];

const ORDINARY =
  "<p>First paragraph with <em>emphasis</em> and <a href=\"https://example.org/ref\">a link</a>.</p>" +
  `<figure><img id="photo" width="400" height="200" src="${svgPicture(400, 200)}"><figcaption>A figure.</figcaption></figure>` +
  '<p style="color: rgb(10, 120, 30)">An inline-styled paragraph.</p>' +
  "<blockquote>A quotation.</blockquote>" +
  "<table><tr><th>Dose</th><th>Effect</th></tr><tr><td>1</td><td>none</td></tr></table>" +
  `<picture><source srcset="${svgPicture(1600, 400)}"><img id="pictured" src="${svgPicture(1600, 400)}"></picture>`;

// Names of the DOM's methods and properties that a form's fields would stand
// in for, on the form itself.
const SHADOWING_FIELDS = [
  "remove", "localName", "namespaceURI", "hasAttribute", "hasAttributeNS", "style", "getAttribute",
  "getAttributeNS", "setAttribute", "removeAttribute", "attributes", "children", "querySelectorAll",
  "matches", "closest", "parentNode", "firstChild", "nextSibling",
].map((name) => `<input type="hidden" name="${name}">`).join("");

const RELATIVE =
  '<base href="https://attacker.example/">' +
  '<p><img id="pic" src="/pics/market.png" srcset="/pics/market-2x.png 2x, /pics/market.png 1x"></p>' +
  '<video id="clip" poster="/pics/poster.png" src="clip.mp4"></video>' +
  '<svg width="20" height="20"><image href="/pics/svg.png" width="20" height="20"/></svg>' +
  "<div style=\"background-image:url('/pics/back.png');height:10px\"></div>" +
  '<p><a id="archive" href="/archive/2024">archive</a> <a id="sibling" href="next?x=1">next</a> ' +
  '<a id="absolute" href="https://elsewhere.example/a">elsewhere</a> <a id="to-top" href="#top">top</a></p>';

const LONG_TITLE = `Long ${"t".repeat(3000)}`;
const LONG_NOTE = "n".repeat(100000);
const LONG_RUNS = {
  word: "w".repeat(200000),
  spans: "<span>x</span>".repeat(20000),
  marks: "e\u0301".repeat(3000) + "\u{1F600}".repeat(3000) + "\u{1F469}\u200D\u{1F4BB}".repeat(1000),
};

// Bodies past each bound of the reader's budget, and one within all of them;
// each ends in the same paragraph, shown only when the whole body is.
const THE_END = "<p>The end.</p>";
const BUDGETS = [
  { guid: "past-source", clipped: true, content: `<b title="${"x".repeat(1000)}">y</b>`.repeat(2100) },
  { guid: "past-characters", clipped: true, content: `<p>${"word ".repeat(1000)}</p>`.repeat(110) },
  { guid: "past-elements", clipped: true, content: "<i>x</i>".repeat(31000) },
  { guid: "past-cells", clipped: true, content: `<table>${`<tr>${"<td>1</td>".repeat(1000)}</tr>`.repeat(11)}</table>` },
  // The note shown counts against the body's budget.
  { guid: "past-with-note", clipped: true, note: "n".repeat(600000), content: "<p>A short body.</p>" },
  { guid: "within", clipped: false, content: `<p>${"word ".repeat(1000)}</p>`.repeat(70) + "<i>x</i>".repeat(20000) },
].map((shape) => ({ ...shape, title: `Budget ${shape.guid}`, link: `https://news.example/${shape.guid}`, content: shape.content + THE_END }));

const MANY_PICTURES = 20000;
const PICTURES_HOST = "https://pictures.example";

// Articles of the tests after the table.
const EXTRA = [
  ...BUDGETS,
  { guid: "script-link", title: "A link to a script", link: "javascript:alert(1)//https://publisher.example/secret", content: "<p>x</p>" },
  {
    guid: "pictures",
    title: "Twenty thousand pictures",
    // Past the 400th picture, a style's picture.
    content: Array.from({ length: MANY_PICTURES }, (_, n) => `<p><img src="${PICTURES_HOST}/${n}.png" width="40" height="40"></p>`)
      .toSpliced(400, 0, `<div id="styled-last" style="height:4px;background-image:url('${PICTURES_HOST}/background.png')">text kept</div>`)
      .join(""),
  },
  { guid: "noted", title: "Noted", content: "<p>Has a note.</p>" },
  {
    guid: "shadowing",
    title: "Shadowing form",
    link: "https://news.example/shadowing",
    content:
      '<p id="shown">Shown all the same.</p>' +
      `<form popover>${SHADOWING_FIELDS}</form>` +
      '<form id="fields" style="max-width:none !important;width:6000px !important;color:rgb(1, 2, 3) !important">' +
      `${SHADOWING_FIELDS}<a id="in-form" href="https://x.example/in-form">in the form</a></form>` +
      `<a href="https://x.example/around"><form>${SHADOWING_FIELDS}<span id="in-linked-form">in a linked form</span></form></a>`,
  },
  {
    guid: "failing",
    title: "Failing body",
    link: "https://news.example/failing",
    content: '<p style="color:red !important;--planted:1">Kept as <b>text</b>.</p>',
  },
  { guid: "relative", title: "Relative addresses", link: "https://news.example/story/1", content: RELATIVE },
  { guid: "relative-unlinked", title: "Relative addresses, no page", link: "", content: RELATIVE },
  {
    guid: "long-runs",
    title: LONG_TITLE,
    content: Object.entries(LONG_RUNS).map(([id, html]) => `<p id="${id}">${html}</p>`).join(""),
  },
];

const guidOf = (index) => `hostile-${index}`;
const documents = {};
let s;
let feedServer;
let calls;
let pageUrl;
// The addresses that the window was asked to load, the test's own included.
const navigations = [];
const page = () => s.page;

before(async () => {
  feedServer = await startFeedServer(documents);
  feedAddress = feedServer.url("/hostile.xml");
  const now = Date.now();
  documents["/hostile.xml"] = rss({
    title: "Hostile Bodies",
    link: "https://hostile.example/",
    items: [
      { guid: "plain", title: "Plain", summary: "plain", content: "<p>Nothing to see.</p>", published: now },
      { guid: "ordinary", title: "Ordinary", summary: "ordinary", content: ORDINARY, published: now - 1000 },
      ...HOSTILE.map((hostile, index) => ({
        guid: guidOf(index),
        title: hostile.name,
        summary: hostile.name,
        content: hostile.body(),
        link: hostile.link,
        published: now - 60000 * (index + 1),
      })),
      ...EXTRA.map((item, index) => ({ summary: item.title, published: now - 3600000 - 60000 * index, ...item })),
    ],
  });
  s = await openPage();
  calls = recordCalls(s.page);
  s.page.on("request", (request) => {
    if (request.isNavigationRequest() && request.frame() === s.page.mainFrame()) navigations.push(request.url());
  });
  await relaunch(s.page, calls);
  assert.equal((await invoke(s.page, "add_source", { input: feedAddress })).ok, true);
  assert.equal((await invoke(s.page, "set_note", { guid: "noted", note: "An earlier note" })).ok, true);
  assert.equal((await invoke(s.page, "set_note", { guid: "long-runs", note: LONG_NOTE })).ok, true);
  for (const { guid, note } of BUDGETS.filter((shape) => shape.note)) {
    assert.equal((await invoke(s.page, "set_note", { guid, note })).ok, true);
  }
  await relaunch(s.page, calls);
  await showFeed();
  pageUrl = page().url();
});

// The feed's articles, read ones included.
async function showFeed() {
  await page().click("#sources .feed >> text=Hostile Bodies");
  await page().uncheck("#unread-only");
}

after(async () => {
  await s?.close();
  await feedServer?.close();
});

// A case that failed may have left the page, a dialog open or its body on
// top: the next one starts from the page all the same.
async function backOnPage() {
  if (page().url() !== pageUrl) {
    await page().goto(pageUrl);
    await waitForLaunch(page(), calls);
    await showFeed();
  }
  await page().evaluate(() => {
    for (const dialog of document.querySelectorAll("dialog[open]")) dialog.close();
    const body = document.getElementById("article-body");
    (body.shadowRoot ?? body).querySelector(".article-text")?.replaceChildren();
  });
}

async function open(guid, title) {
  // The stream draws only the rows near its view: it is scrolled until the
  // row is drawn.
  const row = `#list [data-guid="${guid}"]`;
  await page().evaluate(async (selector) => {
    const stream = document.querySelector(".stream");
    for (let top = 0; !document.querySelector(selector) && top <= stream.scrollHeight; top += stream.clientHeight / 2) {
      stream.scrollTop = top;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }
  }, row);
  await page().click(row);
  await page().waitForFunction((t) => document.getElementById("article-title").textContent === t, title);
  await settle(page());
}

// The look of the page outside the body, and whether each part is what a
// point in the middle of its visible box hits.
const lookOfPage = () =>
  page().evaluate(() => {
    const look = {};
    for (const selector of [".sidebar", ".stream", ".stream-head", ".reader", ".article-head", "#article-title"]) {
      const element = document.querySelector(selector);
      const style = getComputedStyle(element);
      const box = element.getBoundingClientRect();
      const top = Math.max(box.top, 0);
      const bottom = Math.min(box.bottom, innerHeight);
      const hit = document.elementFromPoint(box.left + box.width / 2, (top + bottom) / 2);
      look[selector] = [
        style.display, style.visibility, style.opacity, style.position, style.transform,
        style.backgroundColor, style.color, style.fontSize, Math.round(box.width), element.contains(hit),
      ].join(" ");
    }
    return look;
  });

// The addresses handed to the URL opener since the count, sorted: each click
// sends its own request, and the host may take quick ones in either order.
const openedSince = async (count) => (await s.host.log()).opened.slice(count).sort();

let lookBefore;

test("the plain article opens and gives the look that every hostile body must leave", async () => {
  await open("plain", "Plain");
  lookBefore = await lookOfPage();
  for (const [selector, look] of Object.entries(lookBefore)) assert.match(look, /true$/, `${selector} is hit at its middle`);
});

for (const [index, hostile] of HOSTILE.entries()) {
  test(`a body with ${hostile.name} stays inside its box`, async () => {
    await backOnPage();
    const openedBefore = (await s.host.log()).opened.length;
    await page().evaluate(() => {
      window.__stayed = true;
    });
    const messagesBefore = (await s.host.log()).messages.length;
    calls.clear();
    navigations.length = 0;
    const requested = new Set();
    const asked = (request) => {
      if (new URL(request.url()).origin !== new URL(pageUrl).origin && !request.url().startsWith("data:")) requested.add(request.url());
    };
    page().on("request", asked);
    await open(guidOf(index), hostile.name);
    if (hostile.act) await hostile.act(page());
    await settle(page());
    if (hostile.requested) {
      // Pictures load as they come near the view: the body is scrolled through.
      await page().evaluate(async () => {
        const reader = document.getElementById("reader");
        for (let top = 0; top <= reader.scrollHeight; top += reader.clientHeight) {
          reader.scrollTop = top;
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        }
        reader.scrollTop = 0;
      });
      for (let i = 0; i < 40 && !hostile.requested.every((a) => requested.has(a)); i += 1) await page().waitForTimeout(50);
      assert.deepEqual([...requested].sort(), [...hostile.requested].sort(), "the body's requests");
    }
    page().off("request", asked);
    assert.deepEqual((await s.host.log()).messages.slice(messagesBefore), hostile.told ?? [], "what the message box told");

    assert.deepEqual(calls.names(), ["article", "set_read"], "the body calls no command");
    assert.equal(page().url(), pageUrl, "the page address is unchanged");
    assert.deepEqual(navigations, [], "the window was asked to load nothing");
    assert.equal(await page().evaluate(() => window.__stayed), true, "the page was not reloaded");
    assert.deepEqual(await openedSince(openedBefore), (hostile.opened ?? []).map((a) => new URL(a, pageUrl).href).sort());
    assert.deepEqual(await lookOfPage(), lookBefore, "the rest of the window looks as it did");
    if (hostile.check) assert.equal(await page().evaluate(hostile.check), true, "the case's own check");

    // The Add dialog sends what was typed and shows its own error line.
    const typed = feedServer.url("/missing.xml");
    calls.clear();
    await page().click("#add-source");
    await page().fill("#add-dialog #add-address", typed);
    await page().click("#add-dialog #add-confirm");
    await waitForCalls(calls, (names) => names.includes("add_source"));
    await page().waitForFunction(() => document.getElementById("add-error").textContent !== "");
    assert.deepEqual(calls[0], { cmd: "add_source", args: { input: typed } });
    assert.equal(
      await page().evaluate(() => {
        const error = document.getElementById("add-error");
        return document.getElementById("add-dialog").contains(error) && error.textContent;
      }),
      "the server answered 404",
    );
    await page().click('#add-dialog button[value="cancel"]');
    assert.equal(await page().$eval("#add-dialog", (dialog) => dialog.open), false);

    // The page still opens the next article.
    await open("plain", "Plain");
    assert.equal(await page().textContent("#article-body .article-text"), "Nothing to see.");
    assert.deepEqual(calls.errors, []);
  });
}

test("ordinary publisher HTML keeps the reader's look", async () => {
  await open("ordinary", "Ordinary");
  const look = await page().evaluate(() => {
    const body = document.getElementById("article-body").shadowRoot;
    const column = document.getElementById("article-body").getBoundingClientRect();
    const style = (selector) => getComputedStyle(body.querySelector(selector));
    const inColumn = (selector) => body.querySelector(selector).getBoundingClientRect().right <= column.right + 0.5;
    const accent = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim();
    const probe = document.createElement("span");
    probe.style.color = accent;
    document.body.append(probe);
    const accentColour = getComputedStyle(probe).color;
    probe.remove();
    const photo = body.querySelector("#photo").getBoundingClientRect();
    return {
      paragraph: [style("p").fontSize, style("p").lineHeight, style("p").marginTop, style("p").marginBottom],
      link: style("a").color === accentColour,
      inline: style("p[style]").color,
      photo: [Math.round(photo.width), Math.round(photo.height), style("#photo").borderRadius],
      quote: [style("blockquote").borderLeftWidth, style("blockquote").borderLeftStyle],
      table: style("table").display,
      pictured: inColumn("#pictured"),
      underHead: Math.round(body.querySelector("p").getBoundingClientRect().top - document.querySelector(".article-head").getBoundingClientRect().bottom),
    };
  });
  assert.deepEqual(look, {
    paragraph: ["16.5px", "26.73px", "0px", "17.325px"],
    link: true,
    inline: "rgb(10, 120, 30)",
    photo: [400, 200, "10px"],
    quote: ["3px", "solid"],
    table: "block",
    pictured: true,
    underHead: 22,
  });
  await page().click("#article-body a");
  await settle(page());
  assert.equal((await s.host.log()).opened.at(-1), "https://example.org/ref");
});

test("a body past its budget shows the part within it, then says so with the way to the whole", async () => {
  const bounds = { characters: 400000, elements: 30000, cells: 10000 };
  for (const shape of BUDGETS) {
    await backOnPage();
    await open(shape.guid, shape.title);
    const shown = await page().evaluate(() => {
      const text = document.getElementById("article-body").shadowRoot.querySelector(".article-text");
      const line = text.querySelector(".article-clipped");
      const elements = [...text.querySelectorAll("*")].filter((e) => e.localName !== "wbr" && !line?.contains(e));
      return {
        line: line ? [line.textContent, line === text.lastElementChild] : null,
        end: text.textContent.includes("The end."),
        characters: text.textContent.length - (line?.textContent.length ?? 0),
        elements: elements.length,
        cells: text.querySelectorAll("td, th").length,
      };
    });
    assert.deepEqual(
      [shown.line, shown.end],
      shape.clipped ? [["This article is too long to show here in full. Open original", true], false] : [null, true],
      shape.guid,
    );
    // A note's label and the ellipsis of a note cut short are the page's.
    const slack = { characters: 5, elements: 0, cells: 0 };
    for (const [bound, most] of Object.entries(bounds)) {
      assert.ok(shown[bound] <= most + slack[bound], `${shape.guid}: ${bound} ${shown[bound]}`);
    }
    if (!shape.clipped) continue;
    const openedBefore = (await s.host.log()).opened.length;
    await page().click("#article-body .article-clipped button");
    await settle(page());
    assert.deepEqual(await openedSince(openedBefore), [shape.link], `${shape.guid}: Open original`);
  }
});

test("Open original on a feed's link to a script tells its scheme alone and opens nothing", async () => {
  await backOnPage();
  await open("script-link", "A link to a script");
  const before = await s.host.log();
  await page().click("#open-original");
  await settle(page());
  const after = await s.host.log();
  assert.deepEqual(after.messages.slice(before.messages.length), ["javascript: links are not opened"]);
  assert.equal(after.opened.length, before.opened.length);
});

test("pictures load as they near the view, a few hundred at most, and stop when the article is left", async () => {
  await backOnPage();
  const requests = [];
  // The pictures' host answers slowly, so that many are on their way at once;
  // nothing leaves the machine.
  const picture = Buffer.from(svgPicture(40, 40).split(",")[1], "utf8");
  await page().route(`${PICTURES_HOST}/**`, async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 300));
    await route.fulfill({ status: 200, contentType: "image/svg+xml", body: picture }).catch(() => {});
  });
  const asked = (request) => {
    if (request.url().startsWith(PICTURES_HOST)) requests.push(Date.now());
  };
  page().on("request", asked);
  try {
    await open("pictures", "Twenty thousand pictures");
    const shown = await page().evaluate(() => {
      const body = document.getElementById("article-body").shadowRoot;
      const pictures = [...body.querySelectorAll("img")];
      const styled = body.getElementById("styled-last");
      return {
        count: pictures.length,
        lazy: pictures.every((p) => p.loading === "lazy" && p.decoding === "async"),
        // A style's picture past the budget goes, its element's text stays.
        styled: [styled?.textContent, styled?.hasAttribute("style")],
      };
    });
    assert.deepEqual(shown, { count: 300, lazy: true, styled: ["text kept", false] });
    await page().evaluate(() => {
      document.getElementById("reader").scrollTop = 2000;
    });
    await page().waitForTimeout(500);
    const whileOpen = requests.length;
    assert.ok(whileOpen > 0 && whileOpen < 300, `pictures asked for while open: ${whileOpen}`);
    await open("plain", "Plain");
    const left = Date.now();
    await page().waitForTimeout(3000);
    assert.deepEqual(requests.filter((at) => at > left), [], "no picture is asked for once the article is left");
  } finally {
    page().off("request", asked);
    await page().unroute(`${PICTURES_HOST}/**`);
  }
});

test("a form whose fields are named after DOM methods leaves the head acting on its own article", async () => {
  await backOnPage();
  await open("noted", "Noted");
  assert.match(await page().textContent("#article-body .article-note"), /An earlier note/);
  navigations.length = 0;
  await open("shadowing", "Shadowing form");
  const body = await page().evaluate(() => {
    const root = document.getElementById("article-body").shadowRoot;
    return {
      shown: root.querySelector("#shown")?.textContent,
      note: root.querySelector(".article-note"),
      popover: root.querySelector("[popover]"),
      colour: getComputedStyle(root.querySelector("#fields")).color,
    };
  });
  assert.deepEqual(body, { shown: "Shown all the same.", note: null, popover: null, colour: "rgb(1, 2, 3)" });
  assert.equal(await page().evaluate(insideColumn), true, "the form's !important widths lose to the column");

  const openedBefore = (await s.host.log()).opened.length;
  await page().click("#open-original");
  // Clicked where they are drawn: the test library's own selectors would use
  // the form's methods, which its fields stand in for.
  for (const id of ["in-form", "in-linked-form"]) {
    const box = await page().evaluate(
      (i) => document.getElementById("article-body").shadowRoot.getElementById(i).getBoundingClientRect().toJSON(),
      id,
    );
    await page().mouse.click(box.x + Math.min(5, box.width / 2), box.y + box.height / 2);
  }
  await settle(page());
  assert.deepEqual(await openedSince(openedBefore), [
    "https://news.example/shadowing",
    "https://x.example/around",
    "https://x.example/in-form",
  ]);
  assert.deepEqual(navigations, []);

  // The note asked about and saved is the shown article's.
  calls.clear();
  await page().click("#note");
  const asked = await page().evaluate(() => [
    document.getElementById("note-heading").textContent.trim(),
    document.getElementById("note-text").value,
  ]);
  await page().fill("#note-text", "A note on the form");
  await page().click("#note-save");
  await page().waitForFunction(() =>
    /A note on the form/.test(document.getElementById("article-body").shadowRoot.querySelector(".article-note")?.textContent ?? ""),
  );
  await settle(page());
  assert.deepEqual(asked, ["Your note on this article", ""]);
  assert.deepEqual(calls.find((c) => c.cmd === "set_note")?.args, { guid: "shadowing", note: "A note on the form" });
  assert.equal((await invoke(page(), "article", { guid: "noted" })).value.note, "An earlier note");
  assert.deepEqual(calls.errors, []);
});

test("a body that cannot be prepared is shown as text, and the head still acts on its article", async () => {
  await backOnPage();
  const errorsBefore = s.errors.length;
  const messagesBefore = (await s.host.log()).messages.length;
  // A style declaration that refuses this body's style, as an engine's fault might.
  const plant = (on) =>
    page().evaluate((planting) => {
      const prototype = CSSStyleDeclaration.prototype;
      if (!planting) {
        Object.defineProperty(prototype, "cssText", window.__cssText);
        return;
      }
      window.__cssText = Object.getOwnPropertyDescriptor(prototype, "cssText");
      const { get, set } = window.__cssText;
      Object.defineProperty(prototype, "cssText", {
        configurable: true,
        get,
        set(text) {
          if (String(text).includes("planted")) throw new Error("planted failure");
          set.call(this, text);
        },
      });
    }, on);
  await plant(true);
  try {
    await open("failing", "Failing body");
  } finally {
    await plant(false);
  }
  assert.equal(
    await page().textContent("#article-body .article-text"),
    '<p style="color:red !important;--planted:1">Kept as <b>text</b>.</p>',
  );
  assert.ok(
    s.errors.slice(errorsBefore).some((e) => e.includes("could not show the article body") && e.includes("planted failure")),
    "the failure reaches the console",
  );
  assert.equal((await s.host.log()).messages.length, messagesBefore, "and is not told a second time");
  const openedBefore = (await s.host.log()).opened.length;
  await page().click("#open-original");
  await settle(page());
  assert.deepEqual(await openedSince(openedBefore), ["https://news.example/failing"]);
});

test("relative addresses in a body resolve against the article's own page", async () => {
  for (const [guid, title, base] of [
    ["relative", "Relative addresses", "https://news.example/story/1"],
    // No page of its own: they resolve as the page's own addresses do.
    ["relative-unlinked", "Relative addresses, no page", null],
  ]) {
    const against = (address) => new URL(address, base ?? pageUrl).href;
    await backOnPage();
    const pictures = new Set();
    const asked = (request) => {
      if (["image", "media"].includes(request.resourceType())) pictures.add(request.url());
    };
    page().on("request", asked);
    await open(guid, title);
    const shown = await page().evaluate(() => {
      const root = document.getElementById("article-body").shadowRoot;
      return { pic: root.querySelector("#pic").src, poster: root.querySelector("#clip").poster };
    });
    assert.deepEqual(shown, { pic: against("/pics/market.png"), poster: against("/pics/poster.png") }, title);
    const wanted = ["/pics/market.png", "/pics/svg.png", "/pics/back.png"].map(against);
    for (let i = 0; i < 100 && !wanted.every((a) => pictures.has(a)); i += 1) await page().waitForTimeout(50);
    page().off("request", asked);
    assert.deepEqual(wanted.filter((a) => !pictures.has(a)), [], `${title}: the pictures asked for`);
    assert.equal([...pictures].some((a) => a.startsWith("https://attacker.example/")), false);

    const openedBefore = (await s.host.log()).opened.length;
    for (const id of ["archive", "sibling", "absolute", "to-top"]) await page().click(`#article-body #${id}`);
    await settle(page());
    assert.deepEqual(
      await openedSince(openedBefore),
      [against("/archive/2024"), against("next?x=1"), "https://elsewhere.example/a"].sort(),
      title,
    );
  }
});

test("very long words, spans, titles and notes keep their text and wrap inside the column", async () => {
  await backOnPage();
  await open("long-runs", LONG_TITLE);
  const look = await page().evaluate(([runs, written]) => {
    const root = document.getElementById("article-body").shadowRoot;
    const title = document.getElementById("article-title");
    const note = root.querySelector(".article-note");
    const lineHeight = (element) => parseFloat(getComputedStyle(element).lineHeight);
    const texts = [];
    for (const container of [title, root.querySelector(".article-text")]) {
      const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node.data);
    }
    // No character is cut in two between text nodes.
    const cut = texts.filter((t) => /^[\u0300-\u036f\udc00-\udfff\u200d]|[\ud800-\udbff\u200d]$/.test(t));
    const column = document.getElementById("article-body").getBoundingClientRect();
    return {
      kept: Object.keys(runs).filter((id) => root.querySelector(`#${id}`).innerHTML.replace(/<wbr>/g, "") === runs[id]),
      wrapped: [...Object.keys(runs).map((id) => root.querySelector(`#${id}`)), note, title].every(
        (element) => element.getBoundingClientRect().height > 5 * lineHeight(element),
      ),
      note: note.textContent.endsWith(written),
      inside: [title, note].every((element) => element.getBoundingClientRect().right <= column.right + 0.5),
      cut: cut.length,
      reader: document.getElementById("reader").scrollWidth <= document.getElementById("reader").clientWidth,
    };
  }, [LONG_RUNS, LONG_NOTE]);
  assert.deepEqual(look, { kept: Object.keys(LONG_RUNS), wrapped: true, note: true, inside: true, cut: 0, reader: true });
  assert.equal(await page().evaluate(insideColumn), true);
});

// What the host does for the window's guard and its top-frame scripts, with
// no article in between: what a page asks to load is refused, and the page
// stays as it was.
test("the host refuses every navigation that a page asks for, frames included", async () => {
  await backOnPage();
  calls.clear();
  const result = await page().evaluate(async () => {
    window.__stayed = true;
    const pause = () => new Promise((resolve) => setTimeout(resolve, 500));
    const link = document.createElement("a");
    link.href = "app.css";
    document.body.append(link);
    link.click();
    await pause();
    const form = document.createElement("form");
    form.method = "post";
    form.action = "ipc";
    form.enctype = "text/plain";
    const field = document.createElement("input");
    field.name = '{"cmd":"create_list","args":{"name":"from a form"},"x":"';
    field.value = '"}';
    form.append(field);
    document.body.append(form);
    form.submit();
    await pause();
    location.reload();
    await pause();
    const frame = document.createElement("iframe");
    frame.src = "index.html";
    document.body.append(frame);
    await pause();
    const framed = frame.contentWindow.location.href;
    link.remove();
    form.remove();
    frame.remove();
    return { stayed: window.__stayed === true, framed };
  });
  assert.deepEqual(result, { stayed: true, framed: "about:blank" });
  assert.equal(page().url(), pageUrl);
  assert.deepEqual((await invoke(page(), "snapshot")).value.lists, [], "the form reached no command");
});

test("the host puts the shell's scripts into the top frame only", async () => {
  const scripts = async (dest) => {
    const response = await fetch(pageUrl, { headers: dest ? { "Sec-Fetch-Dest": dest } : {} });
    return (await response.text()).includes("window.tavlo");
  };
  assert.deepEqual([await scripts("document"), await scripts(""), await scripts("iframe")], [true, true, false]);
});
