// Presentation: sizes and colours in light and dark mode, and a screenshot of
// each main state for a reviewer (under $BFP_SCREENSHOT_DIR).
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, pairedRecord, record, useBrowser, waitingRecord } from "./harness.mjs";

useBrowser();

const style = (locator, ...props) =>
  locator.evaluate((el, names) => {
    const s = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n)]));
  }, props);

const PALETTES = {
  light: { bg: "rgb(246, 246, 247)", panel: "rgb(255, 255, 255)", text: "rgb(26, 28, 29)", border: "rgb(216, 218, 221)", accent: "rgb(44, 94, 207)" },
  dark: { bg: "rgb(22, 23, 25)", panel: "rgb(31, 33, 36)", text: "rgb(230, 232, 234)", border: "rgb(53, 56, 60)", accent: "rgb(123, 162, 255)" },
};

const JOBS = [
  { id: "j5", label: "#1042", printer: "Zebra ZD421", status: "printing", error: null, at_ms: Date.UTC(2024, 4, 17, 14, 7, 41) },
  { id: "j4", label: "#1041", printer: "Zebra ZD421", status: "printed", error: null, at_ms: Date.UTC(2024, 4, 17, 14, 6, 2) },
  { id: "j3", label: "Test page", printer: null, status: "printed", error: null, at_ms: Date.UTC(2024, 4, 17, 14, 1, 30) },
  { id: "j2", label: "#1040", printer: "Office Laser", status: "error", error: "printer not found: Office Laser", at_ms: Date.UTC(2024, 4, 17, 13, 58, 12) },
];

const PRINTERS = [
  { name: "Zebra ZD421", driver: "ZDesigner ZD421-203dpi ZPL", is_default: false },
  { name: "Microsoft Print to PDF", driver: null, is_default: true },
  { name: "Office Laser", driver: null, is_default: false },
];

const withJobs = () =>
  pairedRecord({
    printers: PRINTERS,
    server_default: "Zebra ZD421",
    log: JOBS,
    autostart: true,
    update: { state: "uptodate", version: "0.1.1", error: null },
  });

for (const scheme of ["light", "dark"]) {
  test(`colours follow the ${scheme} preference`, async (t) => {
    const p = await openPage(t, { state: withJobs(), colorScheme: scheme });
    const page = p.page;
    const c = PALETTES[scheme];
    assert.equal((await style(page.locator("body"), "background-color"))["background-color"], c.bg);
    assert.equal((await style(page.locator("body"), "color")).color, c.text);
    const card = await style(page.locator(".card").first(), "background-color", "border-top-color");
    assert.deepEqual(card, { "background-color": c.panel, "border-top-color": c.border });
    assert.equal((await style(page.locator(".tag-default"), "color")).color, c.accent);
  });
}

test("layout: one centred column, cards, fonts and button styles", async (t) => {
  const p = await openPage(t, { state: withJobs(), viewport: { width: 1000, height: 800 } });
  const page = p.page;
  const column = await page.locator("main").boundingBox();
  assert.equal(column.width, 560);
  assert.equal(column.x, (1000 - 560) / 2);
  assert.equal((await style(page.locator("main"), "padding-top"))["padding-top"], "20px");
  assert.deepEqual(await style(page.locator(".card").first(), "border-top-width", "border-top-left-radius"), {
    "border-top-width": "1px",
    "border-top-left-radius": "10px",
  });
  assert.equal((await style(page.locator("body"), "font-size"))["font-size"], "14px");
  const link = await style(page.getByRole("button", { name: "Check for updates" }), "border-top-style", "color", "background-color");
  assert.deepEqual(link, { "border-top-style": "none", color: PALETTES.light.accent, "background-color": "rgba(0, 0, 0, 0)" });
  const unpair = await style(page.getByRole("button", { name: "Unpair" }), "color", "border-top-color");
  assert.deepEqual(unpair, { color: "rgb(215, 44, 13)", "border-top-color": "rgb(215, 44, 13)" });
  // The time sits at the right end of its row.
  const row = await page.locator(".jobs li").first().boundingBox();
  const time = await page.locator(".jobs .job-time").first().boundingBox();
  assert.ok(Math.abs(row.x + row.width - (time.x + time.width)) < 1);
});

test("layout: main button, code input and user code sizes", async (t) => {
  const p = await openPage(t, { state: record() });
  const page = p.page;
  const main = page.getByRole("button", { name: "Connect via Shopify" });
  const s = await style(main, "background-color", "color", "font-weight");
  assert.deepEqual(s, { "background-color": PALETTES.light.accent, color: "rgb(255, 255, 255)", "font-weight": "600" });
  const form = await page.locator("form").boundingBox();
  assert.equal((await main.boundingBox()).width, form.width);
  await page.getByRole("button", { name: "Use a pairing code instead" }).click();
  const code = await style(page.getByLabel("Pairing code"), "font-size", "text-align", "letter-spacing");
  assert.equal(code["font-size"], "28px");
  assert.equal(code["text-align"], "center");
  assert.notEqual(code["letter-spacing"], "normal");
  await p.emit(waitingRecord());
  const userCode = await style(page.locator(".user-code"), "font-size", "font-weight", "letter-spacing");
  assert.equal(userCode["font-size"], "48px");
  assert.equal(userCode["font-weight"], "700");
  assert.notEqual(userCode["letter-spacing"], "normal");
});

// The main window's default and smallest size (the build settings).
const WINDOW_SIZES = [
  { width: 480, height: 680 },
  { width: 380, height: 480 },
];

test("the approval code stays on one line at the window's sizes", async (t) => {
  for (const viewport of WINDOW_SIZES) {
    await t.test(`${viewport.width} × ${viewport.height}`, async (st) => {
      const p = await openPage(st, { state: waitingRecord(), viewport });
      const code = p.page.locator(".user-code");
      await code.waitFor();
      const shape = await code.evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const lines = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)));
        return { lines: lines.size, fits: range.getBoundingClientRect().width <= el.clientWidth };
      });
      assert.deepEqual(shape, { lines: 1, fits: true });
      if (viewport.width === 480) assert.equal((await style(code, "font-size"))["font-size"], "48px");
    });
  }
});

test("screenshots of the main states", async (t) => {
  const shots = [
    { name: "pairing", state: record() },
    { name: "pairing-code", state: record(), code: true },
    { name: "waiting", state: waitingRecord() },
    { name: "status-online", state: pairedRecord({ printers: PRINTERS.slice(0, 2), server_default: "Zebra ZD421" }) },
    { name: "status-jobs", state: withJobs() },
    {
      name: "status-offline",
      state: pairedRecord({
        conn: { state: "offline", error: "network error: Could not connect to server" },
        log: JOBS.slice(1, 3),
        update: { state: "error", version: null, error: "Update check failed" },
      }),
    },
    { name: "status-jobs-dark", state: withJobs(), colorScheme: "dark" },
    { name: "waiting-dark", state: waitingRecord(), colorScheme: "dark" },
  ];
  for (const shot of shots) {
    await t.test(shot.name, async (st) => {
      const p = await openPage(st, { state: shot.state, colorScheme: shot.colorScheme });
      if (shot.code) await p.page.getByRole("button", { name: "Use a pairing code instead" }).click();
      await p.page.locator("main").waitFor();
      await p.screenshot(shot.name);
    });
  }
});
