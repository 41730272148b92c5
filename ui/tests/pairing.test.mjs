// The pairing view outside waiting mode: the shop form, the code form, the
// advanced server field, their local checks and the busy rule.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, pairedRecord, record, settle, textOf, useBrowser, waitingRecord } from "./harness.mjs";

useBrowser();

const SHOP_MESSAGE = "Enter your store’s .myshopify.com address.";
const CODE_MESSAGE = "Enter the 6-digit code from the dashboard.";

// Sets a field's value the way autofill or a paste does (maxlength is not applied).
async function setValue(locator, value) {
  await locator.evaluate((el, v) => {
    el.value = v;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }, value);
}

test("shows the brand block, the shop form and the version footer", async (t) => {
  const p = await openPage(t, { state: record({ version: "0.1.1" }) });
  const page = p.page;
  assert.equal(await textOf(page.locator(".mark")), "B");
  assert.equal(await textOf(page.getByRole("heading")), "Bramblefield Print");
  await page.getByText("Connect this computer to your store to print shipping labels.").waitFor();
  const shop = page.getByLabel("Shop address");
  assert.equal(await shop.getAttribute("placeholder"), "myshop.myshopify.com");
  assert.equal(await shop.getAttribute("autocomplete"), "off");
  assert.equal(await shop.getAttribute("autocapitalize"), "off");
  assert.equal(await shop.getAttribute("spellcheck"), "false");
  await page.getByRole("button", { name: "Connect via Shopify" }).waitFor();
  await page.getByRole("button", { name: "Use a pairing code instead" }).waitFor();
  await page.getByRole("button", { name: "Advanced" }).waitFor();
  assert.equal(await page.getByLabel("Server").count(), 0);
  assert.equal(await textOf(page.locator("footer")), "v0.1.1");
});

test("refuses an empty or blank shop without sending anything", async (t) => {
  const p = await openPage(t, { state: record() });
  const page = p.page;
  for (const value of ["", "    "]) {
    await page.getByLabel("Shop address").fill(value);
    await page.getByRole("button", { name: "Connect via Shopify" }).click();
    assert.equal(await textOf(page.getByRole("alert")), SHOP_MESSAGE);
  }
  await page.getByLabel("Shop address").press("Enter");
  await settle(page);
  assert.deepEqual(await p.callsOf("pair_via_browser"), []);
});

test("starts a browser pairing with the trimmed shop and the server as typed", async (t) => {
  const p = await openPage(t, { state: record(), script: { pair_via_browser: { hold: true } } });
  const page = p.page;
  await page.getByRole("button", { name: "Connect via Shopify" }).click();
  assert.equal(await textOf(page.getByRole("alert")), SHOP_MESSAGE);
  await page.getByLabel("Shop address").fill("  acme-goods  ");
  await page.getByRole("button", { name: "Connect via Shopify" }).click();
  const call = await p.waitForCall("pair_via_browser");
  assert.deepEqual(call.args, { shop: "acme-goods", apiBase: "https://app.bramblefield.io" });

  // Busy: the action clears the error line and locks the form; "Copy"-like links stay.
  assert.equal(await page.getByRole("alert").count(), 0);
  const submit = page.getByRole("button", { name: "Starting…" });
  assert.ok(await submit.isDisabled());
  assert.ok(await page.getByLabel("Shop address").isDisabled());
  assert.ok(await page.getByRole("button", { name: "Use a pairing code instead" }).isEnabled());
  await page.getByRole("button", { name: "Advanced" }).click();
  assert.ok(await page.getByLabel("Server").isDisabled());

  // A second submission while the first runs sends nothing.
  await page.locator("form").evaluate((f) => f.requestSubmit());
  await settle(page);
  assert.equal((await p.callsOf("pair_via_browser")).length, 1);

  await p.answer(call.id, { result: waitingRecord() });
  await page.getByRole("button", { name: "Reopen approval page" }).waitFor();
});

test("a rejected start shows its text, unlocks the form and the next action clears it", async (t) => {
  const p = await openPage(t, {
    state: record(),
    script: { pair_via_browser: [{ error: "server base must use https" }, { hold: true }] },
  });
  const page = p.page;
  await page.getByLabel("Shop address").fill("acme");
  await page.getByRole("button", { name: "Connect via Shopify" }).click();
  await page.getByRole("alert").waitFor();
  assert.equal(await textOf(page.getByRole("alert")), "server base must use https");
  assert.ok(await page.getByRole("button", { name: "Connect via Shopify" }).isEnabled());
  assert.ok(await page.getByLabel("Shop address").isEnabled());
  await page.getByRole("button", { name: "Connect via Shopify" }).click();
  await p.waitForCall("pair_via_browser", 2);
  assert.equal(await page.getByRole("alert").count(), 0);
});

test("the server field starts from the record and is sent exactly as typed", async (t) => {
  const cases = [
    { api_base: "", typed: null, sent: "https://app.bramblefield.io" },
    { api_base: "https://eu.bramblefield.io", typed: null, sent: "https://eu.bramblefield.io" },
    { api_base: "", typed: "", sent: "" },
    { api_base: "", typed: " http://127.0.0.1:8080/ ", sent: " http://127.0.0.1:8080/ " },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c), async (st) => {
      const p = await openPage(st, {
        state: record({ api_base: c.api_base }),
        script: { pair_via_browser: { hold: true } },
      });
      const page = p.page;
      await page.getByRole("button", { name: "Advanced" }).click();
      await page.getByRole("button", { name: "Hide advanced" }).waitFor();
      await page.getByText("Leave as-is unless you were told otherwise.").waitFor();
      assert.equal(await page.getByLabel("Server").getAttribute("spellcheck"), "false");
      if (c.typed !== null) await page.getByLabel("Server").fill(c.typed);
      await page.getByLabel("Shop address").fill("acme");
      await page.getByRole("button", { name: "Connect via Shopify" }).click();
      const call = await p.waitForCall("pair_via_browser");
      assert.equal(call.args.apiBase, c.sent);
    });
  }
});

test("Advanced opens and closes the server block", async (t) => {
  const p = await openPage(t, { state: record() });
  const page = p.page;
  await page.getByRole("button", { name: "Advanced" }).click();
  await page.getByLabel("Server").fill("https://typed.example");
  await page.getByRole("button", { name: "Hide advanced" }).click();
  assert.equal(await page.getByLabel("Server").count(), 0);
  await page.getByRole("button", { name: "Advanced" }).click();
  assert.equal(await page.getByLabel("Server").inputValue(), "https://typed.example");
});

test("typed input, focus and the server field survive incoming records", async (t) => {
  const p = await openPage(t, { state: record() });
  const page = p.page;
  await page.getByRole("button", { name: "Advanced" }).click();
  await page.getByLabel("Shop address").fill("acme-go");
  await p.emit(record({ api_base: "https://other.example", version: "0.1.2" }));
  await page.getByText("v0.1.2").waitFor();
  assert.equal(await page.getByLabel("Shop address").inputValue(), "acme-go");
  assert.equal(await page.evaluate(() => document.activeElement.id), "shop");
  assert.equal(await page.getByLabel("Server").inputValue(), "https://app.bramblefield.io");
  await page.keyboard.type("ods");
  assert.equal(await page.getByLabel("Shop address").inputValue(), "acme-goods");
});

test("switches between the shop form and the code form, clearing the error line", async (t) => {
  const p = await openPage(t, { state: record() });
  const page = p.page;
  await page.getByRole("button", { name: "Connect via Shopify" }).click();
  await page.getByRole("alert").waitFor();
  await page.getByRole("button", { name: "Use a pairing code instead" }).click();
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.equal(
    await textOf(page.locator("form > p.muted")),
    "Open Dispatch Desk in the Bramblefield dashboard, choose “Pair new device”, and enter the 6-digit code here.",
  );
  assert.equal(await page.locator("form > p.muted b").textContent(), "Dispatch Desk");
  const code = page.getByLabel("Pairing code");
  assert.equal(await code.getAttribute("inputmode"), "numeric");
  assert.equal(await code.getAttribute("autocomplete"), "one-time-code");
  assert.equal(await code.getAttribute("maxlength"), "6");
  assert.equal(await code.getAttribute("placeholder"), "000000");
  assert.equal(await page.getByLabel("Shop address").count(), 0);
  await page.getByRole("button", { name: "Pair this computer" }).click();
  assert.equal(await textOf(page.getByRole("alert")), CODE_MESSAGE);
  await page.getByRole("button", { name: "Back to Connect via Shopify" }).click();
  assert.equal(await page.getByRole("alert").count(), 0);
  await page.getByLabel("Shop address").waitFor();
});

test("code form refuses anything but six digits and sends nothing", async (t) => {
  const p = await openPage(t, { state: record() });
  const page = p.page;
  await page.getByRole("button", { name: "Use a pairing code instead" }).click();
  for (const value of ["", "12345", "1234567", "12a456", "123 45", "١٢٣٤٥٦", "      "]) {
    await setValue(page.getByLabel("Pairing code"), value);
    await page.getByRole("button", { name: "Pair this computer" }).click();
    assert.equal(await textOf(page.getByRole("alert")), CODE_MESSAGE, JSON.stringify(value));
  }
  assert.deepEqual(await p.callsOf("pair"), []);
});

test("pairs by code with the trimmed code and shows the returned record", async (t) => {
  const p = await openPage(t, { state: record(), script: { pair: { hold: true } } });
  const page = p.page;
  await page.getByRole("button", { name: "Use a pairing code instead" }).click();
  await setValue(page.getByLabel("Pairing code"), "  042917 ");
  await page.getByLabel("Pairing code").press("Enter");
  const call = await p.waitForCall("pair");
  assert.deepEqual(call.args, { code: "042917", apiBase: "https://app.bramblefield.io" });
  assert.ok(await page.getByRole("button", { name: "Pairing…" }).isDisabled());
  assert.ok(await page.getByLabel("Pairing code").isDisabled());
  assert.ok(await page.getByRole("button", { name: "Back to Connect via Shopify" }).isEnabled());
  await page.locator("form").evaluate((f) => f.requestSubmit());
  await settle(page);
  assert.equal((await p.callsOf("pair")).length, 1);
  await p.answer(call.id, { result: pairedRecord() });
  await page.getByRole("heading", { name: "PACKING-PC-2" }).waitFor();
});

test("a rejected code pairing shows the error in the code form", async (t) => {
  const p = await openPage(t, { state: record(), script: { pair: { error: "invalid or expired pairing code" } } });
  const page = p.page;
  await page.getByRole("button", { name: "Use a pairing code instead" }).click();
  await page.getByLabel("Pairing code").fill("123456");
  await page.getByRole("button", { name: "Pair this computer" }).click();
  await page.getByRole("alert").waitFor();
  assert.equal(await textOf(page.getByRole("alert")), "invalid or expired pairing code");
  assert.ok(await page.getByRole("button", { name: "Pair this computer" }).isEnabled());
});

test("a failed pairing without an approval address shows its text above the forms", async (t) => {
  const p = await openPage(t, {
    state: record({ pairing: { state: "error", error: "pairing request expired", user_code: null, browser_url: null } }),
  });
  const page = p.page;
  await page.getByLabel("Shop address").waitFor();
  assert.equal(await textOf(page.locator(".pair-card > p.error")), "pairing request expired");
  await page.getByText("Connect this computer to your store to print shipping labels.").waitFor();
});

test("a record without a pairing part is taken as idle", async (t) => {
  const p = await openPage(t, { state: record({ pairing: null }) });
  await p.page.getByLabel("Shop address").waitFor();
});

// The shell drops the page while the window is hidden: what keep() returned
// comes back in the page it loads next (window.__bfpKept), typed text aside.
test("a page loaded again shows the kept error line and the open form", async (t) => {
  const cases = [
    { name: "code form", state: record(), open: "Use a pairing code instead", submit: "Pair this computer", error: "Enter the 6-digit code from the dashboard." },
    { name: "shop form", state: record(), open: null, submit: "Connect via Shopify", error: "Enter your store’s .myshopify.com address." },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const p = await openPage(st, { state: c.state });
      const page = p.page;
      if (c.open) await page.getByRole("button", { name: c.open }).click();
      await page.getByRole("button", { name: "Advanced" }).click();
      await page.getByRole("button", { name: c.submit }).click();
      await page.getByRole("alert").waitFor();
      const before = await textOf(page.locator("#app"));
      const kept = await page.evaluate(() => window.__bfp.keep());
      await page.addInitScript((k) => {
        window.__bfpKept = JSON.parse(k);
      }, kept);
      await page.reload();
      await page.getByRole("alert").waitFor();
      assert.equal(await textOf(page.locator("#app")), before);
      assert.equal(await textOf(page.getByRole("alert")), c.error);
      assert.equal(await page.evaluate(() => "__bfpKept" in window), false);
    });
  }
});
