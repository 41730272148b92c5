// The pairing view in waiting mode: the approval code, reopening, copying the
// approval address and cancelling.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, record, settle, textOf, useBrowser, waitingRecord } from "./harness.mjs";

useBrowser();

const URL = "https://app.bramblefield.io/pair/approve?request=8c1f2d";

test("shows the approval code, the link and no forms", async (t) => {
  const p = await openPage(t, { state: waitingRecord() });
  const page = p.page;
  await page.getByText("Approve this computer in the browser window that just opened.").waitFor();
  assert.equal(await textOf(page.locator(".user-code")), "KPWX-7QLM");
  await page.getByText("Check this code matches the one shown in your Shopify admin.").waitFor();
  await page.getByRole("button", { name: "Reopen approval page" }).waitFor();
  await page
    .getByText("…or open this link on any computer where you're logged into your Shopify admin:")
    .waitFor();
  const link = page.locator("#approval-link");
  assert.equal(await link.inputValue(), URL);
  assert.ok(!(await link.isEditable()));
  assert.equal(await link.getAttribute("spellcheck"), "false");
  await page.getByRole("button", { name: "Copy" }).waitFor();
  await page.getByRole("button", { name: "Cancel" }).waitFor();
  assert.equal(await page.locator("form").count(), 0);
  assert.equal(await page.getByText("Connect this computer to your store").count(), 0);
  await page.getByRole("button", { name: "Advanced" }).click();
  assert.ok(await page.getByLabel("Server").isDisabled());
});

test("focusing the link selects all of it", async (t) => {
  const p = await openPage(t, { state: waitingRecord() });
  await p.page.locator("#approval-link").click();
  const selected = await p.page.locator("#approval-link").evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd));
  assert.equal(selected, URL);
});

test("a failed opening with an approval address stays waiting and shows the error", async (t) => {
  const p = await openPage(t, {
    state: waitingRecord({ state: "error", error: "could not open the browser: no handler" }),
  });
  const page = p.page;
  await page.getByRole("button", { name: "Reopen approval page" }).waitFor();
  assert.equal(await textOf(page.locator(".pair-card > p.error")), "could not open the browser: no handler");
  assert.equal(await page.getByText("Approve this computer in the browser window that just opened.").count(), 0);
  assert.equal(await textOf(page.locator(".user-code")), "KPWX-7QLM");
});

test("reopen calls open_pairing_url, locks reopen and cancel, keeps copy and advanced", async (t) => {
  const p = await openPage(t, {
    state: waitingRecord(),
    script: { open_pairing_url: { hold: true }, cancel_browser_pair: { result: record() } },
    clipboard: "ok",
  });
  const page = p.page;
  await page.getByRole("button", { name: "Reopen approval page" }).click();
  const call = await p.waitForCall("open_pairing_url");
  assert.deepEqual(call.args, {});
  assert.ok(await page.getByRole("button", { name: "Reopen approval page" }).isDisabled());
  assert.ok(await page.getByRole("button", { name: "Cancel" }).isDisabled());
  assert.ok(await page.getByRole("button", { name: "Copy" }).isEnabled());
  assert.ok(await page.getByRole("button", { name: "Advanced" }).isEnabled());
  await page.getByRole("button", { name: "Copy" }).click();
  await page.getByRole("button", { name: "Copied" }).waitFor();
  // A null result changes nothing; the state arrives by event.
  await p.answer(call.id, { result: null });
  await page.getByRole("button", { name: "Reopen approval page", disabled: false }).waitFor();
  assert.equal(await textOf(page.locator(".user-code")), "KPWX-7QLM");
  assert.deepEqual(await p.callsOf("cancel_browser_pair"), []);
});

test("a rejected reopen shows its text in the error line", async (t) => {
  const p = await openPage(t, {
    state: waitingRecord(),
    script: { open_pairing_url: { error: "no pairing in progress" } },
  });
  const page = p.page;
  await page.getByRole("button", { name: "Reopen approval page" }).click();
  await page.getByRole("alert").waitFor();
  assert.equal(await textOf(page.getByRole("alert")), "no pairing in progress");
  assert.ok(await page.getByRole("button", { name: "Cancel" }).isEnabled());
});

test("cancel returns to the forms with the returned record", async (t) => {
  const p = await openPage(t, {
    state: waitingRecord(),
    script: { cancel_browser_pair: { hold: true } },
  });
  const page = p.page;
  await page.getByRole("button", { name: "Cancel" }).click();
  const call = await p.waitForCall("cancel_browser_pair");
  assert.ok(await page.getByRole("button", { name: "Cancel" }).isDisabled());
  await page.getByRole("button", { name: "Cancel" }).dispatchEvent("click");
  await settle(page);
  assert.equal((await p.callsOf("cancel_browser_pair")).length, 1);
  await p.answer(call.id, { result: record() });
  await page.getByLabel("Shop address").waitFor();
  await page.getByText("Connect this computer to your store to print shipping labels.").waitFor();
});

test("a pairing that starts by event switches to waiting mode and back", async (t) => {
  const p = await openPage(t, { state: record() });
  const page = p.page;
  await page.getByLabel("Shop address").waitFor();
  await p.emit(waitingRecord());
  await page.getByRole("button", { name: "Reopen approval page" }).waitFor();
  await p.emit(record({ pairing: { state: "error", error: "pairing was denied", user_code: null, browser_url: null } }));
  await page.getByLabel("Shop address").waitFor();
  assert.equal(await textOf(page.locator(".pair-card > p.error")), "pairing was denied");
});

test("copy writes the link to the clipboard and shows Copied for 1.5 s", async (t) => {
  const p = await openPage(t, { state: waitingRecord(), clipboard: "ok" });
  const page = p.page;
  await page.getByRole("button", { name: "Copy" }).waitFor();
  // A paused clock: page time moves only by runFor, however slow the machine.
  await page.clock.install();
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.getByRole("button", { name: "Copy" }).click();
  await page.getByRole("button", { name: "Copied" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__test.clipboard), [URL]);
  await page.clock.runFor(1400);
  assert.equal(await page.getByRole("button", { name: "Copied" }).count(), 1);
  await page.clock.runFor(150);
  await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
  assert.equal(await page.getByRole("alert").count(), 0);
});

test("when the clipboard refuses, the selected link is copied by the copy command", async (t) => {
  for (const clipboard of ["fail", "absent"]) {
    await t.test(clipboard, async (st) => {
      const p = await openPage(st, { state: waitingRecord(), clipboard, execCopy: true });
      const page = p.page;
      await page.getByRole("button", { name: "Copy" }).click();
      await page.getByRole("button", { name: "Copied" }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__test.execCommands), [
        { command: "copy", focused: "approval-link", selected: URL },
      ]);
      assert.equal(await page.getByText("The link is selected").count(), 0);
    });
  }
});

test("when copying fails, the link stays selected and the hint names the copy key", async (t) => {
  const cases = [
    { platform: "Win32", key: "Ctrl+C" },
    { platform: "Linux x86_64", key: "Ctrl+C" },
    { platform: "MacIntel", key: "Cmd+C" },
    { platform: "macOS", key: "Cmd+C" },
  ];
  for (const c of cases) {
    await t.test(c.platform, async (st) => {
      const p = await openPage(st, { state: waitingRecord(), clipboard: "fail", execCopy: false, platform: c.platform });
      const page = p.page;
      await page.getByRole("button", { name: "Copy" }).click();
      const hint = page.getByText("The link is selected — press");
      await hint.waitFor();
      assert.equal(await textOf(hint), `The link is selected — press ${c.key} to copy it.`);
      assert.equal(await page.getByRole("button", { name: "Copy", exact: true }).count(), 1);
      assert.equal(await page.getByRole("alert").count(), 0);
      const selection = await page.evaluate(() => {
        const el = document.activeElement;
        return el.id + ":" + el.value.slice(el.selectionStart, el.selectionEnd);
      });
      assert.equal(selection, "approval-link:" + URL);
    });
  }
});

test("a later successful copy clears the hint", async (t) => {
  const p = await openPage(t, { state: waitingRecord(), clipboard: "fail", execCopy: false });
  const page = p.page;
  await page.getByRole("button", { name: "Copy" }).click();
  await page.getByText("The link is selected").waitFor();
  await page.evaluate(() => {
    document.execCommand = () => true;
  });
  await page.getByRole("button", { name: "Copy" }).click();
  await page.getByRole("button", { name: "Copied" }).waitFor();
  assert.equal(await page.getByText("The link is selected").count(), 0);
});

// The shell drops the page while the window is hidden and loads it again on
// show: what the pairing view showed comes back from the record alone.
test("a reloaded page shows the pending pairing and its error again", async (t) => {
  const cases = [
    { name: "waiting", state: waitingRecord(), text: "Approve this computer in the browser window that just opened." },
    {
      name: "failed opening",
      state: waitingRecord({ state: "error", error: "could not open the browser: no handler" }),
      text: "could not open the browser: no handler",
    },
    {
      name: "denied",
      state: record({ pairing: { state: "error", error: "pairing was denied", user_code: null, browser_url: null } }),
      text: "pairing was denied",
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const p = await openPage(st, { state: c.state });
      const page = p.page;
      await page.getByText(c.text).waitFor();
      const before = await textOf(page.locator("#app"));
      await page.reload();
      await page.getByText(c.text).waitFor();
      assert.equal(await textOf(page.locator("#app")), before);
    });
  }
});
