// Start-up, the bridge protocol, view choice and the page's own safety rules.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, pairedRecord, record, settle, textOf, useBrowser, waitingRecord } from "./harness.mjs";

useBrowser();

test("document is English, titled, with a viewport and one mount element", async (t) => {
  const { page } = await openPage(t, { state: record() });
  assert.equal(await page.getAttribute("html", "lang"), "en");
  assert.equal(await page.title(), "Bramblefield Print");
  assert.match(await page.getAttribute('meta[name="viewport"]', "content"), /width=device-width/);
  assert.equal(await page.locator("body > *").count(), 1);
  const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', "content");
  for (const directive of ["default-src 'self'", "script-src 'self'", "style-src 'self'", "connect-src 'none'", "object-src 'none'"]) {
    assert.ok(csp.includes(directive), directive);
  }
});

test("shows the loading line until the first record arrives", async (t) => {
  const p = await openPage(t, { script: { get_state: { hold: true } } });
  const call = await p.waitForCall("get_state");
  const loading = p.page.locator("#app");
  assert.equal(await textOf(loading), "Loading…");
  assert.ok(await p.page.locator(".loading.muted").isVisible());
  await p.answer(call.id, { result: record() });
  await p.page.getByRole("button", { name: "Connect via Shopify" }).waitFor();
});

test("subscribes to agent-state before it asks for the state", async (t) => {
  // The stand-in emits a record synchronously when get_state is sent and never answers it.
  const p = await openPage(t, { script: { get_state: { hold: true, emit: pairedRecord({ device_name: "EARLY" }) } } });
  await p.page.getByRole("heading", { name: "EARLY" }).waitFor();
});

test("sends each command as one JSON message with increasing ids", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord(),
    script: { check_for_updates: { result: pairedRecord() }, test_print: { result: null } },
  });
  await p.page.getByRole("button", { name: "Check for updates" }).click();
  await p.waitForCall("check_for_updates");
  await settle(p.page);
  await p.page.getByRole("button", { name: "Print local test page" }).click();
  await p.waitForCall("test_print");
  const messages = await p.messages();
  assert.deepEqual(messages, [
    JSON.stringify({ id: 1, cmd: "get_state", args: {} }),
    JSON.stringify({ id: 2, cmd: "check_for_updates", args: {} }),
    JSON.stringify({ id: 3, cmd: "test_print", args: { printer: null } }),
  ]);
});

test("a failed first get_state shows its error and a retry", async (t) => {
  const p = await openPage(t, { script: { get_state: [{ error: "backend not ready" }, { hold: true }] } });
  const page = p.page;
  await page.getByRole("alert").waitFor();
  assert.equal(await textOf(page.getByRole("alert")), "backend not ready");
  await page.getByRole("button", { name: "Try again" }).click();
  const retry = await p.waitForCall("get_state", 2);
  assert.equal(await textOf(page.locator("#app")), "Loading…");
  await p.answer(retry.id, { result: record() });
  await page.getByRole("button", { name: "Connect via Shopify" }).waitFor();
});

test("after a failed first get_state an event still brings the record", async (t) => {
  const p = await openPage(t, { script: { get_state: { error: "backend not ready" } } });
  await p.page.getByRole("button", { name: "Try again" }).waitFor();
  await p.emit(pairedRecord());
  await p.page.getByRole("heading", { name: "PACKING-PC-2" }).waitFor();
  assert.equal(await p.page.getByRole("button", { name: "Try again" }).count(), 0);
});

test("records that arrive together are drawn once, the newest", async (t) => {
  const p = await openPage(t, { state: pairedRecord({ device_name: "N0" }) });
  const page = p.page;
  await page.getByRole("heading", { name: "N0" }).waitFor();
  const drawn = await page.evaluate(
    (records) =>
      new Promise((resolve) => {
        const heading = document.querySelector("h1");
        const seen = [];
        new MutationObserver((list) => {
          for (const m of list) seen.push(heading.textContent);
        }).observe(heading, { subtree: true, characterData: true, childList: true });
        for (const r of records) window.__bfp.emit("agent-state", r);
        requestAnimationFrame(() => setTimeout(() => resolve(seen), 0));
      }),
    Array.from({ length: 50 }, (_, i) => pairedRecord({ device_name: "N" + (i + 1) })),
  );
  assert.deepEqual(drawn, ["N50"]);
});

test("every record replaces the view: pairing, status and back to a fresh pairing", async (t) => {
  const p = await openPage(t, { state: record() });
  const page = p.page;
  await page.getByLabel("Shop address").fill("half-typed");
  await p.emit(pairedRecord());
  await page.getByRole("heading", { name: "PACKING-PC-2" }).waitFor();
  await p.emit(record());
  await page.getByLabel("Shop address").waitFor();
  assert.equal(await page.getByLabel("Shop address").inputValue(), "");
});

test("an event payload given as JSON text is read like a record", async (t) => {
  const p = await openPage(t, { state: record() });
  await p.page.evaluate((text) => window.__bfp.emit("agent-state", text), JSON.stringify(pairedRecord()));
  await p.page.getByRole("heading", { name: "PACKING-PC-2" }).waitFor();
});

test("answers for unknown ids and second answers are ignored", async (t) => {
  const p = await openPage(t, { state: pairedRecord(), script: { test_print: { hold: true } } });
  await p.page.getByRole("button", { name: "Print local test page" }).click();
  const call = await p.waitForCall("test_print");
  await p.answer(999, { error: "stray" });
  await p.answer(call.id, { result: null });
  await p.answer(call.id, { error: "late duplicate" });
  await settle(p.page);
  assert.equal(await p.page.locator(".error").count(), 0);
});

const MARKUP = '<img src=x onerror="window.__pwned=1">';

test("record texts containing markup are shown as text", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord({
      shop: MARKUP,
      device_name: "<b>" + MARKUP + "</b>",
      conn: { state: "offline", error: MARKUP },
      printers: [{ name: MARKUP, driver: null, is_default: true }],
      log: [{ id: "j1", label: MARKUP, printer: MARKUP, status: "error", error: MARKUP, at_ms: 0 }],
      update: { state: "error", version: null, error: MARKUP },
      api_base: MARKUP,
    }),
    script: { test_print: { error: MARKUP } },
  });
  const page = p.page;
  await page.getByRole("heading", { name: "<b>" + MARKUP + "</b>" }).waitFor();
  await page.getByRole("button", { name: "Print local test page" }).click();
  await page.locator(".status-header .error", { hasText: "onerror" }).nth(1).waitFor();
  assert.equal(await page.locator(".shop").textContent(), MARKUP);
  assert.equal(await page.locator(".printer-name").textContent(), MARKUP);
  assert.equal(await page.locator(".job-label").textContent(), MARKUP);
  assert.equal(await page.locator(".job-error").textContent(), MARKUP);
  assert.equal(await page.locator(".update-line").textContent(), MARKUP);
  assert.equal(await page.locator("img, b > b").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test("pairing texts containing markup are shown as text", async (t) => {
  const p = await openPage(t, {
    state: waitingRecord({ state: "error", error: MARKUP, user_code: MARKUP, browser_url: "https://x/" + MARKUP }),
    script: { cancel_browser_pair: { result: record({ pairing: { state: "error", error: MARKUP, user_code: null, browser_url: null } }) } },
  });
  const page = p.page;
  assert.equal(await page.locator(".user-code").textContent(), MARKUP);
  assert.equal(await page.locator("#approval-link").inputValue(), "https://x/" + MARKUP);
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("button", { name: "Connect via Shopify" }).waitFor();
  assert.equal(await page.locator(".pair-card > p.error").textContent(), MARKUP);
  assert.equal(await page.locator("img").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});
