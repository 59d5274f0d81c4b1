// The shell as the page sees it: the policy it is served with, the three
// entry points, the bridge to the program's commands, the permission check
// and the plugins' page scripts.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";

let s;
before(async () => {
  s = await openPage();
});
after(async () => {
  await s?.close();
});

// Polls the host's log until `done` holds of it (a slow machine may take a
// while to deliver a call that the page does not wait for).
const logWhen = async (done, timeout = 15000) => {
  const start = Date.now();
  for (;;) {
    const log = await s.host.log();
    if (done(log)) return log;
    if (Date.now() - start > timeout) throw new Error(`the host's log: ${JSON.stringify(log)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
};

const invoke = (command, args) =>
  s.page.evaluate(
    ([c, a]) =>
      window.tavlo.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    [command, args],
  );

test("the page comes with the policy and the shell scripts' hashes", async () => {
  assert.equal(s.response.status(), 200);
  const policy = s.response.headers()["content-security-policy"];
  assert.ok(
    policy.startsWith(
      "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-",
    ),
    policy,
  );
  assert.ok(policy.endsWith("; connect-src 'self' ipc: http://ipc.localhost"), policy);
  assert.equal(policy.match(/'sha256-[A-Za-z0-9+/]{43}='/g).length, 3);
});

test("the three entry points are in place", async () => {
  const kinds = await s.page.evaluate(() => [typeof window.tavlo, ...["invoke", "pickFolder", "openUrl"].map((k) => typeof window.tavlo[k])]);
  assert.deepEqual(kinds, ["object", "function", "function", "function"]);
});

test("snapshot answers through the bridge", async () => {
  assert.deepEqual(await invoke("snapshot"), {
    ok: true,
    value: { sources: [], items: [], saved: [], lists: [], syncFolder: null, lastSync: null },
  });
});

test("failures reject with the command's own text", async () => {
  assert.deepEqual(await invoke("set_Read", { guid: "g", read: true }), { ok: false, error: "Command set_Read not found" });
  const missing = await invoke("set_read", { guid: "g" });
  assert.equal(missing.ok, false);
  assert.match(missing.error, /missing required key read/);
  assert.deepEqual(await invoke("set_read", { guid: "g", read: true }), { ok: true, value: null });
});

test("window queries answer and window changes are refused", async () => {
  assert.deepEqual(await invoke("window.title"), { ok: true, value: "Tavlo" });
  assert.deepEqual(await invoke("window.set_title", { title: "x" }), { ok: false, error: "the page may not call window.set_title" });
  assert.deepEqual(await invoke("url_opener.open_path", { path: "/etc" }), { ok: false, error: "the page may not call url_opener.open_path" });
});

test("the URL opener opens web addresses only", async () => {
  assert.deepEqual(await s.page.evaluate(() => window.tavlo.openUrl("https://doi.org/10.1/x")), null);
  const refused = await s.page.evaluate(() => window.tavlo.openUrl("mailto:a@example.org").catch((e) => e));
  assert.equal(refused, "the URL opener may not open mailto:a@example.org");
  assert.ok((await s.host.log()).opened.includes("https://doi.org/10.1/x"));
});

test("a link meant for a new window goes to the URL opener, once", async () => {
  await s.page.evaluate(() => {
    const a = document.createElement("a");
    a.id = "probe-link";
    a.href = "https://example.org/article";
    a.target = "_blank";
    a.textContent = "link";
    document.body.append(a);
    const b = document.createElement("a");
    b.id = "handled-link";
    b.href = "https://example.org/handled";
    b.target = "_blank";
    b.textContent = "handled";
    b.addEventListener("click", (e) => e.preventDefault());
    document.body.append(b);
  });
  await s.page.click("#probe-link");
  await s.page.click("#handled-link");
  await logWhen((log) => log.opened.includes("https://example.org/article"));
  // A second opening of the same click would have gone out with the first.
  await s.page.waitForTimeout(200);
  const { opened } = await s.host.log();
  assert.equal(opened.filter((u) => u === "https://example.org/article").length, 1);
  assert.ok(!opened.includes("https://example.org/handled"));
  assert.equal(s.page.context().pages().length, 1, "no new window");
});

test("the folder picker answers a path or null", async () => {
  await s.host.queueFolder("/home/reader/Shared");
  const pick = () => s.page.evaluate(() => window.tavlo.pickFolder({ directory: true, title: "Choose the folder both devices share" }));
  assert.equal(await pick(), "/home/reader/Shared");
  assert.equal(await pick(), null);
  assert.deepEqual((await s.host.log()).folderDialogs.slice(-2), [
    "Choose the folder both devices share",
    "Choose the folder both devices share",
  ]);
});

test("alert shows at once and confirm waits for its answer", async () => {
  await s.host.queueConfirm(false);
  const answers = await s.page.evaluate(async () => {
    const shown = alert("Refresh failed: offline");
    return [shown === undefined, await confirm("Delete this list?"), await confirm("Again?")];
  });
  assert.deepEqual(answers, [true, false, true]);
  // The alert's call is not awaited by the page, so it may land late.
  const log = await logWhen((l) => l.messages.includes("Refresh failed: offline"));
  assert.deepEqual(log.confirms.slice(-2), ["Delete this list?", "Again?"]);
});

test("the policy blocks inline script and plain-http pictures", async () => {
  const result = await s.page.evaluate(async () => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective + " " + e.blockedURI));
    window.__inline = false;
    const script = document.createElement("script");
    script.textContent = "window.__inline = true";
    document.head.append(script);
    const img = document.createElement("img");
    img.src = "http://127.0.0.1:9/blocked.png";
    document.body.append(img);
    const ok = document.createElement("img");
    ok.src = "https://127.0.0.1:9/allowed.png";
    document.body.append(ok);
    // Violation reports are queued tasks: wait for both kinds (or give up
    // after a while and let the assertions below say what is missing).
    for (let waited = 0; waited < 10000; waited += 25) {
      if (violations.some((v) => v.startsWith("script-src")) && violations.some((v) => v.includes("blocked.png"))) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    // A report about the allowed picture would have come with the others.
    await new Promise((r) => setTimeout(r, 100));
    return { inline: window.__inline, violations };
  });
  assert.equal(result.inline, false);
  assert.ok(result.violations.some((v) => v.startsWith("script-src")), result.violations.join("; "));
  assert.ok(result.violations.some((v) => v.startsWith("img-src") && v.includes("http://127.0.0.1:9/blocked.png")));
  assert.ok(!result.violations.some((v) => v.includes("allowed.png")));
});

test("the host answers only under its token and to its own origin", async () => {
  const origin = s.host.origin;
  assert.equal((await fetch(`${origin}/index.html`)).status, 404);
  assert.equal((await fetch(`${origin}/t/00000000000000000000000000000000/index.html`)).status, 404);
  assert.equal((await fetch(new URL("no-such-file.js", s.host.url))).status, 404);
  const foreign = await fetch(new URL("ipc", s.host.url), {
    method: "POST",
    headers: { Origin: "http://evil.example" },
    body: JSON.stringify({ cmd: "snapshot", args: {} }),
  });
  assert.deepEqual(await foreign.json(), { ok: false, error: "the page may not call snapshot" });
});
