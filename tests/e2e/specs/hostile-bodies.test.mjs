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

const svgPicture = (width, height) =>
  "data:image/svg+xml," +
  encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}"><rect width="${width}" height="${height}" fill="#c33"/></svg>`);

// Filled in once the feed server knows its address.
let feedAddress = "";

// name, body, then what the test does in the open article (`act`), the
// addresses that must reach the URL opener (`opened`), and a check of its
// own that answers true.
const HOSTILE = [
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
    check: () => {
      const host = document.getElementById("article-body");
      const column = host.getBoundingClientRect();
      const reader = document.getElementById("reader");
      const boxes = host.shadowRoot.querySelectorAll(".article-text > *, .article-text img, .article-text svg");
      return (
        boxes.length > 0 &&
        [...boxes].every((box) => box.getBoundingClientRect().right <= column.right + 0.5) &&
        reader.scrollWidth <= reader.clientWidth
      );
    },
  },
  {
    name: "a base address",
    body: () => '<base href="https://attacker.example/"><p><a id="relative" href="elsewhere.html">relative</a></p>',
    act: async (page) => page.click("#article-body #relative"),
    opened: ["elsewhere.html"],
    check: () => document.baseURI === location.href && !document.querySelector("base"),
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
  },
];

const ORDINARY =
  "<p>First paragraph with <em>emphasis</em> and <a href=\"https://example.org/ref\">a link</a>.</p>" +
  `<figure><img id="photo" width="400" height="200" src="${svgPicture(400, 200)}"><figcaption>A figure.</figcaption></figure>` +
  '<p style="color: rgb(10, 120, 30)">An inline-styled paragraph.</p>' +
  "<blockquote>A quotation.</blockquote>" +
  "<table><tr><th>Dose</th><th>Effect</th></tr><tr><td>1</td><td>none</td></tr></table>" +
  `<picture><source srcset="${svgPicture(1600, 400)}"><img id="pictured" src="${svgPicture(1600, 400)}"></picture>`;

const guidOf = (index) => `hostile-${index}`;
const documents = {};
let s;
let feedServer;
let calls;
let pageUrl;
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
        published: now - 60000 * (index + 1),
      })),
    ],
  });
  s = await openPage();
  calls = recordCalls(s.page);
  await relaunch(s.page, calls);
  assert.equal((await invoke(s.page, "add_source", { input: feedAddress })).ok, true);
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
  await page().click(`#list [data-guid="${guid}"]`);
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

const openedSince = async (count) => (await s.host.log()).opened.slice(count);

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
    calls.clear();
    await open(guidOf(index), hostile.name);
    if (hostile.act) await hostile.act(page());
    await settle(page());

    assert.deepEqual(calls.names(), ["article", "set_read"], "the body calls no command");
    assert.equal(page().url(), pageUrl, "the page address is unchanged");
    assert.equal(await page().evaluate(() => window.__stayed), true, "the page was not reloaded");
    assert.deepEqual(await openedSince(openedBefore), (hostile.opened ?? []).map((a) => new URL(a, pageUrl).href));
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
