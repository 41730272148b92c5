// The status view: connection pill, printers, recent jobs, settings, unpairing
// and the update line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, pairedRecord, record, settle, textOf, useBrowser } from "./harness.mjs";

useBrowser();

const COLOURS = {
  text: "rgb(26, 28, 29)",
  border: "rgb(216, 218, 221)",
  ok: "rgb(16, 128, 67)",
  warn: "rgb(185, 137, 0)",
  bad: "rgb(215, 44, 13)",
  accent: "rgb(44, 94, 207)",
  muted: "rgb(109, 113, 117)",
};

const colourOf = (locator) => locator.evaluate((el) => getComputedStyle(el).color);
const borderOf = (locator) => locator.evaluate((el) => getComputedStyle(el).borderTopColor);

test("header shows the device name and shop, or This computer", async (t) => {
  const p = await openPage(t, { state: pairedRecord() });
  const page = p.page;
  assert.equal(await textOf(page.getByRole("heading", { level: 1 })), "PACKING-PC-2");
  assert.equal(await textOf(page.locator(".shop")), "acme-goods.myshopify.com");
  await p.emit(pairedRecord({ device_name: "" }));
  await page.getByRole("heading", { name: "This computer" }).waitFor();
});

test("the pill shows every connection state with its tone", async (t) => {
  const cases = [
    { conn: null, text: "Connecting…", tone: "neutral", colour: COLOURS.text, border: COLOURS.border, line: null },
    { conn: { state: "connecting" }, text: "Connecting…", tone: "neutral", colour: COLOURS.text, border: COLOURS.border, line: null },
    { conn: { state: "online" }, text: "Online", tone: "ok", colour: COLOURS.ok, border: COLOURS.ok, line: null },
    {
      conn: { state: "offline", error: "network error: connection refused" },
      text: "Offline",
      tone: "warn",
      colour: COLOURS.warn,
      border: COLOURS.warn,
      line: "network error: connection refused",
    },
    {
      conn: { state: "unauthorized" },
      text: "Pairing revoked",
      tone: "bad",
      colour: COLOURS.bad,
      border: COLOURS.bad,
      line: "This pairing was revoked from the dashboard. Unpair below and pair again.",
    },
    { conn: { state: "hibernating" }, text: "hibernating", tone: "neutral", colour: COLOURS.text, border: COLOURS.border, line: null },
  ];
  const p = await openPage(t, { state: pairedRecord() });
  const page = p.page;
  for (const c of cases) {
    await p.emit(pairedRecord({ conn: c.conn }));
    const pill = page.locator(".pill");
    assert.equal(await textOf(pill), c.text, JSON.stringify(c.conn));
    assert.equal(await pill.getAttribute("class"), "pill tone-" + c.tone);
    assert.equal(await colourOf(pill), c.colour);
    assert.equal(await borderOf(pill), c.border);
    const lines = page.locator(".status-header p.error");
    if (c.line === null) {
      assert.equal(await lines.count(), 0);
    } else {
      assert.equal(await textOf(lines), c.line);
      assert.equal(await colourOf(lines), COLOURS.bad);
    }
  }
});

test("printers are listed in record order with their tags", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord({
      printers: [
        { name: "Zebra ZD421", driver: "ZDesigner ZD421-203dpi ZPL", is_default: true },
        { name: "Brother QL-820NWB", driver: null, is_default: false },
        { name: "Office Laser", driver: "HP Universal", is_default: false },
      ],
      server_default: "Zebra ZD421",
    }),
  });
  const page = p.page;
  await page.getByText("The default printer is chosen on the dashboard's Dispatch Desk page.").waitFor();
  const rows = page.locator(".printers li");
  const read = async () => {
    const out = [];
    for (let i = 0; i < (await rows.count()); i++) out.push(await textOf(rows.nth(i)));
    return out;
  };
  // The server's default that is also the Windows default shows only "default".
  assert.deepEqual(await read(), ["Zebra ZD421 default", "Brother QL-820NWB", "Office Laser"]);
  assert.equal(await colourOf(page.locator(".tag-default")), COLOURS.accent);

  await p.emit(
    pairedRecord({
      printers: [
        { name: "Zebra ZD421", driver: null, is_default: true },
        { name: "Brother QL-820NWB", driver: null, is_default: false },
      ],
      server_default: "Brother QL-820NWB",
    }),
  );
  await page.getByText("system default").waitFor();
  assert.deepEqual(await read(), ["Zebra ZD421 system default", "Brother QL-820NWB default"]);

  await p.emit(pairedRecord({ printers: [], server_default: "Gone" }));
  await page.getByText("No printers found on this computer.").waitFor();
  assert.equal(await rows.count(), 0);
});

test("the test page button prints, shows Printing… and reports errors", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord(),
    script: { test_print: [{ hold: true }, { error: "no printer available" }, { hold: true }] },
  });
  const page = p.page;
  await page.getByRole("button", { name: "Print local test page" }).click();
  const call = await p.waitForCall("test_print");
  assert.deepEqual(call.args, { printer: null });
  assert.ok(await page.getByRole("button", { name: "Printing…" }).isDisabled());
  await p.answer(call.id, { result: null });
  await page.getByRole("button", { name: "Print local test page" }).click();
  await page.getByRole("alert").waitFor();
  assert.equal(await textOf(page.getByRole("alert")), "no printer available");
  assert.equal(await colourOf(page.getByRole("alert")), COLOURS.bad);
  assert.ok(await page.getByRole("button", { name: "Print local test page" }).isEnabled());
  // The next action clears the line.
  await page.getByRole("button", { name: "Print local test page" }).click();
  await p.waitForCall("test_print", 3);
  assert.equal(await page.getByRole("alert").count(), 0);
});

test("during a running action only its control is disabled and other clicks do nothing", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord({ autostart: false }),
    script: { test_print: { hold: true } },
    confirm: true,
  });
  const page = p.page;
  await page.getByRole("button", { name: "Print local test page" }).click();
  const call = await p.waitForCall("test_print");
  const updates = page.getByRole("button", { name: "Check for updates" });
  const unpair = page.getByRole("button", { name: "Unpair" });
  const box = page.getByLabel("Start automatically when I sign in");
  assert.ok(await updates.isEnabled());
  assert.ok(await unpair.isEnabled());
  assert.ok(await box.isEnabled());
  await updates.click();
  await unpair.click();
  await box.click();
  await page.getByRole("button", { name: "Printing…" }).dispatchEvent("click");
  await settle(page);
  assert.deepEqual(
    (await p.calls()).map((c) => c.cmd),
    ["get_state", "test_print"],
  );
  assert.deepEqual(p.dialogs, []);
  assert.equal(await box.isChecked(), false);
  await p.answer(call.id, { result: null });
  await page.getByRole("button", { name: "Print local test page" }).waitFor();
});

test("recent jobs show icon, label, printer, error and local time in record order", async (t) => {
  const at = Date.UTC(2024, 4, 17, 14, 5, 9);
  const later = Date.UTC(2024, 4, 17, 9, 30, 0);
  const p = await openPage(t, {
    state: pairedRecord({
      log: [
        { id: "j4", label: "#1004", printer: "Zebra ZD421", status: "printing", error: null, at_ms: at },
        { id: "j3", label: "#1003", printer: null, status: "printed", error: null, at_ms: later },
        { id: "j2", label: "Test page", printer: "Office", status: "error", error: "printer not found: Office", at_ms: at },
        { id: "j1", label: "#1001", printer: null, status: "queued", error: null, at_ms: 0 },
      ],
    }),
  });
  const page = p.page;
  const rows = page.locator(".jobs li");
  assert.equal(await rows.count(), 4);
  const expected = [
    { icon: "⋯", label: "#1004", printer: " → Zebra ZD421", error: null, time: "2:05:09 PM", colour: COLOURS.muted },
    { icon: "✓", label: "#1003", printer: null, error: null, time: "9:30:00 AM", colour: COLOURS.ok },
    { icon: "✕", label: "Test page", printer: " → Office", error: "printer not found: Office", time: "2:05:09 PM", colour: COLOURS.bad },
    { icon: "·", label: "#1001", printer: null, error: null, time: "", colour: COLOURS.muted },
  ];
  for (const [i, e] of expected.entries()) {
    const row = rows.nth(i);
    assert.equal(await row.locator(".job-icon").textContent(), e.icon);
    assert.equal(await colourOf(row.locator(".job-icon")), e.colour);
    assert.equal(await row.locator("b").textContent(), e.label);
    if (e.printer === null) assert.equal(await row.locator(".job-printer").count(), 0);
    else assert.equal(await row.locator(".job-printer").textContent(), e.printer);
    if (e.error === null) {
      assert.equal(await row.locator(".job-error").count(), 0);
    } else {
      assert.equal(await row.locator(".job-error").textContent(), e.error);
      assert.equal(await colourOf(row.locator(".job-error")), COLOURS.bad);
    }
    assert.equal(await row.locator(".job-time").textContent(), e.time);
  }
  // The error sits on its own line, below the label.
  const label = await rows.nth(2).locator("b").boundingBox();
  const error = await rows.nth(2).locator(".job-error").boundingBox();
  assert.ok(error.y >= label.y + label.height - 1);
});

test("the time of day follows the web view's locale", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord({
      log: [{ id: "j1", label: "#1", printer: null, status: "printed", error: null, at_ms: Date.UTC(2024, 0, 2, 21, 7, 3) }],
    }),
  });
  const shown = await p.page.locator(".job-time").textContent();
  const want = await p.page.evaluate(() => new Date(Date.UTC(2024, 0, 2, 21, 7, 3)).toLocaleTimeString());
  assert.equal(shown, want);
  assert.equal(shown, "9:07:03 PM");
});

test("a job whose final entry replaces its printing entry keeps its row", async (t) => {
  const entry = (id, status, error = null) => ({ id, label: "#" + id, printer: null, status, error, at_ms: 1 });
  const p = await openPage(t, { state: pairedRecord({ log: [entry("7", "printed"), entry("6", "printing"), entry("5", "printed")] }) });
  const page = p.page;
  const row = page.locator(".jobs li").nth(1);
  await row.evaluate((el) => {
    el.dataset.marker = "kept";
  });
  await p.emit(pairedRecord({ log: [entry("7", "printed"), entry("6", "error", "paper out"), entry("5", "printed")] }));
  await page.getByText("paper out").waitFor();
  assert.equal(await row.getAttribute("data-marker"), "kept");
  assert.equal(await row.locator("b").textContent(), "#6");
  assert.equal(await row.locator(".job-icon").textContent(), "✕");
  assert.equal(await colourOf(row.locator(".job-icon")), COLOURS.bad);
});

test("a new job adds one row and leaves the rows that did not change untouched", async (t) => {
  const entry = (id, status) => ({ id, label: "#" + id, printer: "Zebra", status, error: null, at_ms: 1000 * Number(id) });
  const old = Array.from({ length: 100 }, (_, i) => entry(String(100 - i), "printed"));
  const p = await openPage(t, { state: pairedRecord({ log: old }) });
  const page = p.page;
  await page.locator(".jobs li").nth(99).waitFor();
  await page.evaluate(() => {
    window.__changes = [];
    document.querySelectorAll(".jobs li").forEach((li) => {
      li.dataset.was = li.querySelector("b").textContent;
    });
    new MutationObserver((list) => {
      for (const m of list) window.__changes.push(m.type + ":" + m.addedNodes.length + "+" + m.removedNodes.length);
    }).observe(document.querySelector(".jobs ul"), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  // Job 101 arrives: the list keeps at most 100 entries, so job 1 goes.
  await p.emit(pairedRecord({ log: [entry("101", "printing"), ...old.slice(0, 99)] }));
  await page.getByText("#101").waitFor();
  await settle(page);
  const changes = await page.evaluate(() => window.__changes);
  assert.deepEqual(changes.sort(), ["childList:0+1", "childList:1+0"]);
  const rows = await page.locator(".jobs li").evaluateAll((lis) => lis.map((li) => [li.dataset.was ?? null, li.querySelector("b").textContent]));
  assert.deepEqual(rows[0], [null, "#101"]);
  for (const [was, label] of rows.slice(1)) assert.equal(was, label);
});

test("with no jobs the empty line is shown", async (t) => {
  const p = await openPage(t, { state: pairedRecord({ log: [] }) });
  await p.page.getByText("Nothing printed yet. Jobs from the dashboard land here within seconds.").waitFor();
});

test("the sign-in checkbox asks for the opposite and shows the value read back", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord({ autostart: false }),
    script: {
      get_state: [{ result: pairedRecord({ autostart: false }) }, { hold: true }],
      set_autostart: { hold: true },
    },
  });
  const page = p.page;
  const box = page.getByLabel("Start automatically when I sign in");
  assert.equal(await box.isChecked(), false);
  await box.click();
  const call = await p.waitForCall("set_autostart");
  assert.deepEqual(call.args, { enabled: true });
  assert.ok(await box.isDisabled());
  assert.equal((await p.callsOf("get_state")).length, 1);
  await p.answer(call.id, { result: true });
  const read = await p.waitForCall("get_state", 2);
  assert.deepEqual(read.args, {});
  assert.ok(await box.isDisabled());
  // The backend reports it stayed off: the box shows that, not the click.
  await p.answer(read.id, { result: pairedRecord({ autostart: false }) });
  await page.getByLabel("Start automatically when I sign in", { disabled: false }).waitFor();
  await settle(page);
  assert.equal(await box.isChecked(), false);
  assert.ok(await box.isEnabled());
});

test("unticking sends enabled false and the read-back record is shown", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord({ autostart: true }),
    script: {
      get_state: [{ result: pairedRecord({ autostart: true }) }, { result: pairedRecord({ autostart: false, device_name: "READ-BACK" }) }],
      set_autostart: { result: false },
    },
  });
  const page = p.page;
  const box = page.getByLabel("Start automatically when I sign in");
  assert.equal(await box.isChecked(), true);
  await box.click();
  await page.getByRole("heading", { name: "READ-BACK" }).waitFor();
  assert.deepEqual((await p.callsOf("set_autostart"))[0].args, { enabled: false });
  assert.equal(await box.isChecked(), false);
});

test("a refused sign-in change shows the error and keeps the record's value", async (t) => {
  const p = await openPage(t, {
    state: pairedRecord({ autostart: false }),
    script: { set_autostart: { error: "access denied to the start-up registration" } },
  });
  const page = p.page;
  const box = page.getByLabel("Start automatically when I sign in");
  await box.click();
  await page.getByRole("alert").waitFor();
  assert.equal(await textOf(page.getByRole("alert")), "access denied to the start-up registration");
  assert.equal(await box.isChecked(), false);
  assert.equal((await p.callsOf("get_state")).length, 1);
});

test("declining the unpair confirmation sends nothing", async (t) => {
  const p = await openPage(t, { state: pairedRecord(), confirm: false });
  await p.page.getByRole("button", { name: "Unpair" }).click();
  await settle(p.page);
  assert.deepEqual(p.dialogs, [{ type: "confirm", message: "Unpair this computer? Queued jobs for it will stop printing." }]);
  assert.deepEqual(await p.callsOf("unpair"), []);
});

test("accepted unpair locks the button and returns to a fresh pairing view", async (t) => {
  const p = await openPage(t, {
    state: record(),
    script: { pair: { result: pairedRecord() }, unpair: { hold: true } },
    confirm: true,
  });
  const page = p.page;
  await page.getByLabel("Shop address").fill("typed-before");
  await page.getByRole("button", { name: "Use a pairing code instead" }).click();
  await page.getByLabel("Pairing code").fill("123456");
  await page.getByRole("button", { name: "Pair this computer" }).click();
  const unpair = page.getByRole("button", { name: "Unpair" });
  await unpair.click();
  const call = await p.waitForCall("unpair");
  assert.deepEqual(call.args, {});
  assert.equal(p.dialogs.length, 1);
  assert.ok(await unpair.isDisabled());
  assert.equal(await unpair.evaluate((el) => getComputedStyle(el).color), COLOURS.bad);
  await p.answer(call.id, { result: record({ api_base: "https://app.bramblefield.io" }) });
  await page.getByLabel("Shop address").waitFor();
  assert.equal(await page.getByLabel("Shop address").inputValue(), "");
});

test("a rejected unpair shows its text", async (t) => {
  const p = await openPage(t, { state: pairedRecord(), script: { unpair: { error: "could not save config.json" } }, confirm: true });
  await p.page.getByRole("button", { name: "Unpair" }).click();
  await p.page.getByRole("alert").waitFor();
  assert.equal(await textOf(p.page.getByRole("alert")), "could not save config.json");
  assert.ok(await p.page.getByRole("button", { name: "Unpair" }).isEnabled());
});

test("the footer shows version, server and the update line for every state", async (t) => {
  const cases = [
    [{ state: "idle", version: null, error: null }, null, false],
    [{ state: "checking", version: null, error: null }, "Checking for updates…", false],
    [{ state: "downloading", version: "0.2.0", error: null }, "Downloading v0.2.0…", false],
    [{ state: "downloading", version: null, error: null }, "Downloading v?…", false],
    [{ state: "uptodate", version: "0.1.1", error: null }, "Up to date", false],
    [{ state: "installing", version: "0.2.0", error: null }, "Installing update — the app will restart…", false],
    [{ state: "error", version: "0.2.0", error: "signature check failed" }, "signature check failed", true],
    [{ state: "error", version: null, error: null }, "Update check failed", true],
    [{ state: "paused", version: null, error: null }, null, false],
  ];
  const p = await openPage(t, { state: pairedRecord() });
  const page = p.page;
  for (const [update, line, isError] of cases) {
    await p.emit(pairedRecord({ update }));
    const footer = page.locator("footer");
    const first = await textOf(footer.locator("> div").first());
    assert.equal(first, "v0.1.1 · https://app.bramblefield.io · Check for updates");
    const lineEl = page.locator(".update-line");
    if (line === null) {
      assert.equal(await lineEl.count(), 0, update.state);
    } else {
      assert.equal(await lineEl.textContent(), line);
      assert.equal(await colourOf(lineEl), isError ? COLOURS.bad : COLOURS.muted, update.state);
    }
  }
});

test("check for updates replaces the record and locks its button while it runs", async (t) => {
  const p = await openPage(t, { state: pairedRecord(), script: { check_for_updates: { hold: true } } });
  const page = p.page;
  await page.getByRole("button", { name: "Check for updates" }).click();
  const call = await p.waitForCall("check_for_updates");
  assert.deepEqual(call.args, {});
  assert.ok(await page.getByRole("button", { name: "Check for updates" }).isDisabled());
  await p.answer(call.id, { result: pairedRecord({ update: { state: "checking", version: null, error: null } }) });
  await page.getByText("Checking for updates…").waitFor();
  assert.ok(await page.getByRole("button", { name: "Check for updates" }).isEnabled());
});

test("a record with paired false after unpairing elsewhere shows the pairing view", async (t) => {
  const p = await openPage(t, { state: pairedRecord() });
  await p.emit(record());
  await p.page.getByLabel("Shop address").waitFor();
  await settle(p.page);
});
