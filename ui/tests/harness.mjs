// Test harness: serves ui/ from a loopback HTTP server, drives Debian's
// Chromium headless and replaces the native shell with a scripted stand-in
// bridge that records every command the page sends.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const repoRoot = path.resolve(uiDir, "..");
export const screenshotDir = process.env.BFP_SCREENSHOT_DIR || path.join(repoRoot, "build", "ui-screenshots");

const SERVED = {
  "/index.html": "text/html; charset=utf-8",
  "/app.js": "text/javascript; charset=utf-8",
  "/style.css": "text/css; charset=utf-8",
};

function startServer() {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const name = url.pathname === "/" ? "/index.html" : url.pathname;
    if (!(name in SERVED)) {
      res.writeHead(404).end();
      return;
    }
    const body = await fs.readFile(path.join(uiDir, name));
    res.writeHead(200, { "content-type": SERVED[name], "cache-control": "no-store" }).end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Playwright starts the browser on a fresh temporary --user-data-dir itself.
function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.BFP_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Runs in the page before app.js. `config.script` maps a command name to its
// answer ({result} or {error}, {hold: true} to answer later from the test,
// optionally with {emit: record} to push an event at once) or
// to a list of answers used in turn, the last one repeating.
function standInBridge(config) {
  const calls = [];
  const messages = [];
  const queues = {};
  for (const [cmd, answer] of Object.entries(config.script)) {
    queues[cmd] = Array.isArray(answer) ? answer.slice() : [answer];
  }
  const nextAnswer = (cmd) => {
    const queue = queues[cmd];
    if (!queue || queue.length === 0) return { error: "unknown command: " + cmd };
    return queue.length > 1 ? queue.shift() : queue[0];
  };
  const answer = (id, a) => {
    if (Object.prototype.hasOwnProperty.call(a, "error")) window.__bfp.reject(id, a.error);
    else window.__bfp.resolve(id, a.result === undefined ? null : a.result);
  };
  const test = {
    calls,
    messages,
    clipboard: [],
    execCommands: [],
    cspViolations: [],
    answer,
    setAnswer(cmd, a) {
      queues[cmd] = [a];
    },
  };
  window.__test = test;
  window.webkit = {
    messageHandlers: {
      bfp: {
        postMessage(text) {
          messages.push(text);
          const msg = JSON.parse(text);
          calls.push(msg);
          const a = nextAnswer(msg.cmd);
          // {emit: record} pushes an "agent-state" event while the command is being sent.
          if (a.emit) window.__bfp.emit("agent-state", a.emit);
          if (a.hold) return;
          // The native side answers later, from its own turn of the event loop.
          setTimeout(() => answer(msg.id, a), 0);
        },
      },
    },
  };
  document.addEventListener("securitypolicyviolation", (e) => {
    test.cspViolations.push(e.violatedDirective + " " + e.blockedURI);
  });
  if (config.platform !== null) {
    Object.defineProperty(Navigator.prototype, "platform", { get: () => config.platform, configurable: true });
  }
  if (config.clipboard !== null) {
    const clipboard =
      config.clipboard === "absent"
        ? undefined
        : {
            writeText: async (text) => {
              test.clipboard.push(text);
              if (config.clipboard === "fail") throw new DOMException("Write permission denied.", "NotAllowedError");
            },
          };
    Object.defineProperty(Navigator.prototype, "clipboard", { get: () => clipboard, configurable: true });
  }
  if (config.execCopy !== null) {
    document.execCommand = (command) => {
      const el = document.activeElement;
      test.execCommands.push({
        command,
        focused: el ? el.id : null,
        selected: el && typeof el.selectionStart === "number" ? el.value.slice(el.selectionStart, el.selectionEnd) : null,
      });
      return config.execCopy;
    };
  }
}

let server;
let browser;
let baseUrl;

// Call once per test file: shares one browser and one server among its tests.
export function useBrowser() {
  before(async () => {
    server = await startServer();
    baseUrl = `http://127.0.0.1:${server.address().port}/index.html`;
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await new Promise((resolve) => server?.close(resolve));
  });
}

// Opens the page in a fresh browser context with the stand-in bridge.
// Options: state (the get_state record; omit for a get_state that never
// answers), script, platform, clipboard ("ok" | "fail" | "absent"), execCopy,
// colorScheme, confirm (answer to confirmation dialogs), viewport.
export async function openPage(t, options = {}) {
  const script = { ...(options.script || {}) };
  if (!("get_state" in script)) script.get_state = options.state === undefined ? { hold: true } : { result: options.state };
  const context = await browser.newContext({
    locale: "en-US",
    timezoneId: "UTC",
    colorScheme: options.colorScheme || "light",
    viewport: options.viewport || { width: 600, height: 760 },
    serviceWorkers: "block",
  });
  const page = await context.newPage();
  const problems = [];
  const dialogs = [];
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push("console error: " + m.text());
  });
  page.on("dialog", async (d) => {
    dialogs.push({ type: d.type(), message: d.message() });
    if (options.confirm) await d.accept();
    else await d.dismiss();
  });
  // Nothing may leave the loopback server.
  await context.route(/.*/, (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === "127.0.0.1") return route.continue();
    problems.push("outside request: " + route.request().url());
    return route.abort();
  });
  await page.addInitScript(standInBridge, {
    script,
    platform: options.platform ?? null,
    clipboard: options.clipboard ?? null,
    execCopy: options.execCopy ?? null,
  });
  await page.goto(baseUrl);

  const harness = {
    page,
    dialogs,
    calls: () => page.evaluate(() => window.__test.calls),
    callsOf: async (cmd) => (await harness.calls()).filter((c) => c.cmd === cmd),
    messages: () => page.evaluate(() => window.__test.messages),
    // Pushes an "agent-state" event and waits for the frame that draws it.
    emit: (record) =>
      page.evaluate(
        (r) =>
          new Promise((resolve) => {
            window.__bfp.emit("agent-state", r);
            requestAnimationFrame(() => setTimeout(resolve, 0));
          }),
        record,
      ),
    answer: (id, a) => page.evaluate(([i, x]) => window.__test.answer(i, x), [id, a]),
    setAnswer: (cmd, a) => page.evaluate(([c, x]) => window.__test.setAnswer(c, x), [cmd, a]),
    // Waits until the page sent `count` commands named cmd; returns the last.
    waitForCall: async (cmd, count = 1) => {
      await page.waitForFunction(
        ([c, n]) => window.__test.calls.filter((x) => x.cmd === c).length >= n,
        [cmd, count],
      );
      return (await harness.callsOf(cmd))[count - 1];
    },
    screenshot: async (name) => {
      await fs.mkdir(screenshotDir, { recursive: true });
      await page.screenshot({ path: path.join(screenshotDir, name + ".png"), fullPage: true });
    },
  };
  t.after(async () => {
    const csp = await page.evaluate(() => window.__test.cspViolations).catch(() => []);
    await context.close();
    assert.deepEqual(csp, [], "content security policy violations");
    assert.deepEqual(problems, [], "page problems");
  });
  return harness;
}

// A complete UiState record, as the agent writes it, with overrides.
export function record(overrides = {}) {
  return {
    version: "0.1.1",
    paired: false,
    shop: "",
    device_name: "",
    api_base: "",
    default_api_base: "https://app.bramblefield.io",
    conn: null,
    printers: [],
    server_default: null,
    log: [],
    autostart: false,
    pairing: { state: "idle", error: null, user_code: null, browser_url: null },
    update: { state: "idle", version: null, error: null },
    ...overrides,
  };
}

export function pairedRecord(overrides = {}) {
  return record({
    paired: true,
    shop: "acme-goods.myshopify.com",
    device_name: "PACKING-PC-2",
    api_base: "https://app.bramblefield.io",
    conn: { state: "online" },
    ...overrides,
  });
}

export function waitingRecord(pairing = {}, overrides = {}) {
  return record({
    pairing: {
      state: "waiting",
      error: null,
      user_code: "KPWX-7QLM",
      browser_url: "https://app.bramblefield.io/pair/approve?request=8c1f2d",
      ...pairing,
    },
    ...overrides,
  });
}

// Visible text of an element with runs of white space folded.
export async function textOf(locator) {
  return (await locator.innerText()).replace(/\s+/g, " ").trim();
}

// Lets the page finish the work already queued (bridge answers, then the
// frame that draws what they brought).
export function settle(page) {
  return page.evaluate(
    () => new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => setTimeout(resolve, 0)), 20)),
  );
}
