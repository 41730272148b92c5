// The agent's main-window page: it shows the latest UiState record and acts
// only through the agent's commands.
//
// Bridge to the native shell (the shells implement the other side):
//   page -> native  one message string JSON.stringify({id, cmd, args}) (id an
//                   increasing integer, args one object), posted with
//                   window.webkit.messageHandlers.bfp.postMessage (WebKitGTK)
//                   or else window.chrome.webview.postMessage (WebView2).
//   native -> page  the shell evaluates script calling
//                     window.__bfp.resolve(id, result)    the command's JSON result
//                     window.__bfp.reject(id, errorText)  a string
//                     window.__bfp.emit(name, payload)    e.g. "agent-state" with the
//                                                         UiState record (a value, or
//                                                         its JSON text)
//
// Record texts come from the network (shop names, printer names, server
// errors); they only ever go into text nodes and properties, never markup.
"use strict";

(() => {
  const STORE_DOMAIN = "myshopify.com";
  const COPIED_MS = 1500;

  // ---- bridge ------------------------------------------------------------

  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function post(text) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.bfp) {
      handlers.bfp.postMessage(text);
      return;
    }
    const webview = window.chrome && window.chrome.webview;
    if (webview) {
      webview.postMessage(text);
      return;
    }
    throw new Error("the native bridge is not available");
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post(JSON.stringify({ id, cmd, args: args || {} }));
      } catch (e) {
        pending.delete(id);
        reject(errorText(e));
      }
    });
  }

  function listen(name, handler) {
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    set.add(handler);
    return () => set.delete(handler);
  }

  function settle(id, ok, value) {
    const key = Number(id);
    const entry = pending.get(key);
    if (!entry) return;
    pending.delete(key);
    if (ok) entry.resolve(value);
    else entry.reject(value);
  }

  // A payload given as JSON text reaches the handlers as that text; they
  // parse it when they need it.
  function emit(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function parseRecord(value) {
    if (typeof value !== "string") return value;
    try {
      return JSON.parse(value);
    } catch (e) {
      console.error("bfp: the record is not JSON");
      return null;
    }
  }

  Object.defineProperty(window, "__bfp", {
    value: Object.freeze({
      resolve: (id, result) => settle(id, true, result),
      reject: (id, error) => settle(id, false, error),
      emit,
      keep: () => keptView(),
    }),
    writable: false,
    configurable: false,
  });

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e instanceof Error) return e.message;
    return String(e);
  }

  // ---- a small DOM patcher -------------------------------------------------
  // Views are described as trees of h() nodes and patched into the document
  // position by position, so inputs keep their focus, caret and selection
  // across the re-render that every new record causes.

  const PROPERTIES = new Set(["value", "checked", "disabled", "readOnly"]);

  function h(tag, props, ...children) {
    return { tag, props: props || {}, children: flatten(children) };
  }

  function flatten(list, out = []) {
    for (const c of list) {
      if (c === null || c === undefined || c === false) continue;
      if (Array.isArray(c)) flatten(c, out);
      else if (typeof c === "object") out.push(c);
      else out.push(String(c));
    }
    return out;
  }

  function createElement(v) {
    const el = document.createElement(v.tag);
    el.__key = v.props.key;
    el.__attrs = new Set();
    el.__on = Object.create(null);
    updateElement(el, v);
    return el;
  }

  function dispatch(event) {
    const fn = event.currentTarget.__on[event.type];
    if (fn) fn(event);
  }

  function updateElement(el, v) {
    const seen = new Set();
    for (const [name, value] of Object.entries(v.props)) {
      if (name === "key" || name === "sig") continue;
      if (name.startsWith("on")) {
        const type = name.slice(2);
        if (!(type in el.__on)) el.addEventListener(type, dispatch);
        el.__on[type] = value;
        continue;
      }
      if (PROPERTIES.has(name)) {
        if (el[name] !== value) el[name] = value;
        continue;
      }
      const attr = name === "class" ? "class" : name;
      if (value === null || value === undefined || value === false) continue;
      seen.add(attr);
      const text = value === true ? "" : String(value);
      if (el.getAttribute(attr) !== text) el.setAttribute(attr, text);
    }
    for (const attr of el.__attrs) {
      if (!seen.has(attr)) el.removeAttribute(attr);
    }
    el.__attrs = seen;
    for (const type of Object.keys(el.__on)) {
      if (!("on" + type in v.props)) el.__on[type] = null;
    }
    if (v.tag !== "input") patchChildren(el, v.children);
  }

  // A node with a "sig" prop whose element carries the same sig is left as
  // it is: a list row that did not change costs no DOM work at all.
  function patchNode(node, v) {
    if (v.props.sig !== undefined && node.__sig === v.props.sig) return;
    updateElement(node, v);
    node.__sig = v.props.sig;
  }

  function createNode(v) {
    const el = createElement(v);
    el.__sig = v.props.sig;
    return el;
  }

  function patchChildren(parent, nodes) {
    if (nodes.length > 0 && nodes.every((v) => typeof v === "object" && v.props.key !== undefined)) {
      patchKeyedChildren(parent, nodes);
      return;
    }
    const existing = Array.from(parent.childNodes);
    nodes.forEach((v, i) => {
      const node = existing[i];
      let fresh = null;
      if (typeof v === "string") {
        if (node && node.nodeType === Node.TEXT_NODE) {
          if (node.nodeValue !== v) node.nodeValue = v;
        } else {
          fresh = document.createTextNode(v);
        }
      } else if (
        node &&
        node.nodeType === Node.ELEMENT_NODE &&
        node.localName === v.tag &&
        node.__key === v.props.key
      ) {
        patchNode(node, v);
      } else {
        fresh = createNode(v);
      }
      if (fresh) {
        if (node) parent.replaceChild(fresh, node);
        else parent.appendChild(fresh);
      }
    });
    for (let i = existing.length - 1; i >= nodes.length; i--) {
      parent.removeChild(existing[i]);
    }
  }

  // Children that all carry keys (the job rows, keyed by job id) are matched
  // by key, so a new job at the top inserts one row and moves none of the
  // others' contents.
  function patchKeyedChildren(parent, nodes) {
    const byKey = new Map();
    for (const node of Array.from(parent.childNodes)) {
      if (node.nodeType === Node.ELEMENT_NODE && node.__key !== undefined && !byKey.has(node.__key)) {
        byKey.set(node.__key, node);
      } else {
        parent.removeChild(node);
      }
    }
    let cursor = parent.firstChild;
    for (const v of nodes) {
      let node = byKey.get(v.props.key);
      if (node && node.localName === v.tag) {
        byKey.delete(v.props.key);
        patchNode(node, v);
      } else {
        node = createNode(v);
      }
      if (node === cursor) cursor = cursor.nextSibling;
      else parent.insertBefore(node, cursor);
    }
    for (const node of byKey.values()) {
      if (node.parentNode === parent) parent.removeChild(node);
    }
  }

  // ---- application ---------------------------------------------------------

  // loadError: the text of a failed get_state while no record has come yet.
  const app = { ui: null, view: null, loadError: null };
  let viewSerial = 0;
  let mount = null;

  let frame = null;
  // The newest record not drawn yet (a value or its JSON text), or null.
  let incoming = null;

  // Records can arrive far faster than the screen changes (a burst of jobs
  // sends one per log change); only the newest is read and drawn, once per
  // frame.
  function setUi(record) {
    if (record === null || record === undefined) return;
    incoming = record;
    if (frame === null) frame = requestAnimationFrame(render);
  }

  function takeIncoming() {
    const record = parseRecord(incoming);
    incoming = null;
    if (record && typeof record === "object" && !Array.isArray(record)) app.ui = record;
  }

  function render() {
    if (frame !== null) {
      cancelAnimationFrame(frame);
      frame = null;
    }
    if (incoming !== null) takeIncoming();
    const ui = app.ui;
    let tree;
    if (!ui) {
      app.view = null;
      tree = loadingView();
    } else if (ui.paired === true) {
      if (!app.view || app.view.kind !== "status") app.view = restored(newStatusView());
      tree = statusView(ui, app.view);
    } else {
      if (!app.view || app.view.kind !== "pair") app.view = restored(newPairView(ui));
      tree = pairView(ui, app.view);
    }
    patchChildren(mount, [tree]);
  }

  // Runs one action of a view: a click while another one runs does nothing.
  function runAction(view, name, work) {
    if (view.busy) return;
    view.error = null;
    view.busy = name;
    render();
    let promise;
    try {
      promise = Promise.resolve(work());
    } catch (e) {
      promise = Promise.reject(e);
    }
    promise
      .catch((e) => {
        view.error = errorText(e);
      })
      .finally(() => {
        view.busy = null;
        render();
      });
  }

  function text(s) {
    return typeof s === "string" ? s : "";
  }

  function errorLine(view) {
    return view.error !== null ? h("p", { class: "error", role: "alert" }, view.error) : null;
  }

  function footer(...children) {
    return h("footer", { class: "footer muted small" }, children);
  }

  // ---- a page loaded again -------------------------------------------------
  // The shell drops the page while the window is hidden. What a view shows
  // beyond the record (its error line, the open form) it takes with keep()
  // and hands to the next page as window.__bfpKept; typed text is not kept.

  let toRestore = null;

  function keptView() {
    const v = app.view;
    if (!v) return null;
    return JSON.stringify({
      kind: v.kind,
      error: v.error,
      showCodeEntry: v.showCodeEntry === true,
      showAdvanced: v.showAdvanced === true,
    });
  }

  function restored(view) {
    const k = toRestore;
    toRestore = null;
    if (!k || typeof k !== "object" || k.kind !== view.kind) return view;
    if (typeof k.error === "string") view.error = k.error;
    if (view.kind === "pair") {
      view.showCodeEntry = k.showCodeEntry === true;
      view.showAdvanced = k.showAdvanced === true;
    }
    return view;
  }

  // ---- loading -------------------------------------------------------------

  function loadState() {
    app.loadError = null;
    render();
    invoke("get_state", {}).then(setUi, (e) => {
      app.loadError = errorText(e);
      if (!app.ui) render();
    });
  }

  function loadingView() {
    if (app.loadError === null) return h("p", { class: "loading muted" }, "Loading…");
    return h(
      "main",
      { key: "load-error", class: "column load-error" },
      h(
        "section",
        { class: "card" },
        h("p", { class: "error", role: "alert" }, app.loadError),
        h("button", { type: "button", class: "btn-main", onclick: loadState }, "Try again"),
      ),
    );
  }

  // ---- PairView ------------------------------------------------------------

  function newPairView(ui) {
    const apiBase = text(ui.api_base) !== "" ? text(ui.api_base) : text(ui.default_api_base);
    return {
      kind: "pair",
      serial: ++viewSerial,
      shop: "",
      code: "",
      apiBase,
      showAdvanced: false,
      showCodeEntry: false,
      busy: null,
      error: null,
      copied: false,
      copyHint: false,
      copiedTimer: null,
    };
  }

  function pairingOf(ui) {
    const p = ui.pairing;
    return p && typeof p === "object" ? p : { state: "idle" };
  }

  function isWaiting(pairing) {
    if (pairing.state === "waiting") return true;
    return pairing.state === "error" && pairing.browser_url !== null && pairing.browser_url !== undefined;
  }

  function copyKey() {
    return /mac/i.test(navigator.platform || "") ? "Cmd+C" : "Ctrl+C";
  }

  function submitShop(view) {
    if (view.busy) return;
    const shop = view.shop.trim();
    if (shop === "") {
      view.error = "Enter your store’s ." + STORE_DOMAIN + " address.";
      render();
      return;
    }
    runAction(view, "shop", () =>
      invoke("pair_via_browser", { shop, apiBase: view.apiBase }).then(setUi),
    );
  }

  function submitCode(view) {
    if (view.busy) return;
    const code = view.code.trim();
    if (!/^[0-9]{6}$/.test(code)) {
      view.error = "Enter the 6-digit code from the dashboard.";
      render();
      return;
    }
    runAction(view, "code", () => invoke("pair", { code, apiBase: view.apiBase }).then(setUi));
  }

  function markCopied(view) {
    view.copied = true;
    view.copyHint = false;
    clearTimeout(view.copiedTimer);
    view.copiedTimer = setTimeout(() => {
      view.copied = false;
      if (app.view === view) render();
    }, COPIED_MS);
    if (app.view === view) render();
  }

  async function copyLink(view, url) {
    try {
      if (!navigator.clipboard || !navigator.clipboard.writeText) throw new Error("no clipboard");
      await navigator.clipboard.writeText(url);
      markCopied(view);
      return;
    } catch (e) {
      // Web views often refuse the clipboard API; fall back to the selection.
    }
    const field = document.getElementById("approval-link");
    let ok = false;
    if (field) {
      field.focus();
      field.select();
      try {
        ok = document.execCommand("copy") === true;
      } catch (e) {
        ok = false;
      }
    }
    if (ok) {
      markCopied(view);
    } else {
      view.copyHint = true;
      if (app.view === view) render();
    }
  }

  function brand(waiting) {
    return h(
      "div",
      { class: "brand" },
      h("div", { class: "mark", "aria-hidden": "true" }, "B"),
      h("h1", null, "Bramblefield Print"),
      waiting ? null : h("p", { class: "muted" }, "Connect this computer to your store to print shipping labels."),
    );
  }

  function waitingBlock(view, pairing) {
    const busy = Boolean(view.busy);
    const hasError = pairing.error !== null && pairing.error !== undefined;
    const url = text(pairing.browser_url);
    return [
      hasError
        ? h("p", { class: "error" }, String(pairing.error))
        : h("p", null, "Approve this computer in the browser window that just opened."),
      h("div", { class: "user-code" }, text(pairing.user_code)),
      h("p", { class: "muted small" }, "Check this code matches the one shown in your Shopify admin."),
      h(
        "button",
        {
          type: "button",
          class: "btn-main",
          disabled: busy,
          onclick: () => runAction(view, "reopen", () => invoke("open_pairing_url", {})),
        },
        "Reopen approval page",
      ),
      h(
        "p",
        { class: "muted small" },
        "…or open this link on any computer where you're logged into your Shopify admin:",
      ),
      h(
        "div",
        { class: "link-row" },
        h("input", {
          id: "approval-link",
          type: "text",
          readOnly: true,
          spellcheck: "false",
          "aria-label": "Approval link",
          value: url,
          onfocus: (e) => e.target.select(),
          onmouseup: (e) => e.preventDefault(),
        }),
        h(
          "button",
          { type: "button", class: "btn", onclick: () => copyLink(view, url) },
          view.copied ? "Copied" : "Copy",
        ),
      ),
      view.copyHint
        ? h("p", { class: "muted small" }, "The link is selected — press " + copyKey() + " to copy it.")
        : null,
      errorLine(view),
      h(
        "button",
        {
          type: "button",
          class: "btn-link",
          disabled: busy,
          onclick: () => runAction(view, "cancel", () => invoke("cancel_browser_pair", {}).then(setUi)),
        },
        "Cancel",
      ),
    ];
  }

  // The code form and the shop form: one submit each, and a link that
  // switches to the other.
  function pairingForm(key, submit, ...children) {
    return h(
      "form",
      {
        key,
        novalidate: true,
        onsubmit: (e) => {
          e.preventDefault();
          submit();
        },
      },
      ...children,
    );
  }

  function entrySwitch(view, showCodeEntry, label) {
    return h(
      "button",
      {
        type: "button",
        class: "btn-link",
        onclick: () => {
          view.showCodeEntry = showCodeEntry;
          view.error = null;
          render();
        },
      },
      label,
    );
  }

  function codeForm(view) {
    const busy = Boolean(view.busy);
    return pairingForm(
      "code-form",
      () => submitCode(view),
      h(
        "p",
        { class: "muted" },
        "Open ",
        h("b", null, "Dispatch Desk"),
        " in the Bramblefield dashboard, choose “Pair new device”, and enter the 6-digit code here.",
      ),
      h("label", { for: "pair-code" }, "Pairing code"),
      h("input", {
        id: "pair-code",
        class: "code-input",
        type: "text",
        inputmode: "numeric",
        autocomplete: "one-time-code",
        maxlength: "6",
        placeholder: "000000",
        disabled: busy,
        value: view.code,
        oninput: (e) => {
          view.code = e.target.value;
        },
      }),
      errorLine(view),
      h("button", { type: "submit", class: "btn-main", disabled: busy }, busy ? "Pairing…" : "Pair this computer"),
      entrySwitch(view, false, "Back to Connect via Shopify"),
    );
  }

  function shopForm(view) {
    const busy = Boolean(view.busy);
    return pairingForm(
      "shop-form",
      () => submitShop(view),
      h("label", { for: "shop" }, "Shop address"),
      h("input", {
        id: "shop",
        type: "text",
        placeholder: "myshop." + STORE_DOMAIN,
        autocomplete: "off",
        autocapitalize: "off",
        spellcheck: "false",
        disabled: busy,
        value: view.shop,
        oninput: (e) => {
          view.shop = e.target.value;
        },
      }),
      errorLine(view),
      h("button", { type: "submit", class: "btn-main", disabled: busy }, busy ? "Starting…" : "Connect via Shopify"),
      entrySwitch(view, true, "Use a pairing code instead"),
    );
  }

  function advanced(view, waiting) {
    return [
      h(
        "button",
        {
          type: "button",
          class: "btn-link advanced-toggle",
          "aria-expanded": view.showAdvanced ? "true" : "false",
          onclick: () => {
            view.showAdvanced = !view.showAdvanced;
            render();
          },
        },
        view.showAdvanced ? "Hide advanced" : "Advanced",
      ),
      view.showAdvanced
        ? h(
            "div",
            { class: "advanced" },
            h("label", { for: "api-base" }, "Server"),
            h("input", {
              id: "api-base",
              type: "text",
              spellcheck: "false",
              autocomplete: "off",
              autocapitalize: "off",
              disabled: Boolean(view.busy) || waiting,
              value: view.apiBase,
              oninput: (e) => {
                view.apiBase = e.target.value;
              },
            }),
            h("p", { class: "muted small" }, "Leave as-is unless you were told otherwise."),
          )
        : null,
    ];
  }

  function pairView(ui, view) {
    const pairing = pairingOf(ui);
    const waiting = isWaiting(pairing);
    let body;
    if (waiting) {
      body = waitingBlock(view, pairing);
    } else {
      body = [
        pairing.state === "error" && pairing.error !== null && pairing.error !== undefined
          ? h("p", { class: "error" }, String(pairing.error))
          : null,
        view.showCodeEntry ? codeForm(view) : shopForm(view),
      ];
    }
    return h(
      "main",
      { key: "pair-" + view.serial, class: "column pair-view" + (waiting ? " waiting" : "") },
      h("section", { class: "card pair-card" }, brand(waiting), body, advanced(view, waiting)),
      footer("v" + text(ui.version)),
    );
  }

  // ---- StatusView ----------------------------------------------------------

  const PILLS = {
    connecting: ["Connecting…", "neutral"],
    online: ["Online", "ok"],
    offline: ["Offline", "warn"],
    unauthorized: ["Pairing revoked", "bad"],
  };

  function newStatusView() {
    return { kind: "status", serial: ++viewSerial, busy: null, error: null, autostartAsked: false };
  }

  function connOf(ui) {
    return ui.conn && typeof ui.conn === "object" ? ui.conn : { state: "connecting" };
  }

  function pill(state) {
    const known = Object.prototype.hasOwnProperty.call(PILLS, state) ? PILLS[state] : null;
    const [label, tone] = known || [String(state), "neutral"];
    return h("span", { class: "pill tone-" + tone }, label);
  }

  function printerRow(printer, serverDefault) {
    let tag = null;
    if (serverDefault !== null && serverDefault !== undefined && printer.name === serverDefault) {
      tag = h("span", { class: "tag tag-default" }, "default");
    } else if (printer.is_default === true) {
      tag = h("span", { class: "tag tag-system" }, "system default");
    }
    return h("li", { class: "printer" }, h("span", { class: "printer-name" }, text(printer.name)), tag);
  }

  const JOB_ICONS = {
    printing: ["⋯", "icon-printing"],
    printed: ["✓", "icon-ok"],
    error: ["✕", "icon-bad"],
  };

  // The options toLocaleTimeString uses, made once instead of per row.
  const TIME_OF_DAY = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" });

  function timeOfDay(ms) {
    if (typeof ms !== "number" || ms === 0) return "";
    return TIME_OF_DAY.format(new Date(ms));
  }

  function jobRow(entry) {
    const known = Object.prototype.hasOwnProperty.call(JOB_ICONS, entry.status) ? JOB_ICONS[entry.status] : null;
    const [icon, iconClass] = known || ["·", "icon-other"];
    const hasPrinter = entry.printer !== null && entry.printer !== undefined;
    const hasError = entry.error !== null && entry.error !== undefined;
    const sig = JSON.stringify([entry.label, entry.printer, entry.status, entry.error, entry.at_ms]);
    return h(
      "li",
      { class: "job", key: "job:" + text(entry.id), sig },
      h("span", { class: "job-icon " + iconClass, "aria-hidden": "true" }, icon),
      h(
        "div",
        { class: "job-body" },
        h(
          "div",
          { class: "job-line" },
          h("b", { class: "job-label" }, text(entry.label)),
          hasPrinter ? h("span", { class: "job-printer muted small" }, " → " + String(entry.printer)) : null,
        ),
        hasError ? h("div", { class: "job-error small" }, String(entry.error)) : null,
      ),
      h("span", { class: "job-time muted small" }, timeOfDay(entry.at_ms)),
    );
  }

  function updateLine(update) {
    const u = update && typeof update === "object" ? update : { state: "idle" };
    switch (u.state) {
      case "checking":
        return ["Checking for updates…", false];
      case "downloading":
        return ["Downloading v" + (u.version !== null && u.version !== undefined ? String(u.version) : "?") + "…", false];
      case "uptodate":
        return ["Up to date", false];
      case "installing":
        return ["Installing update — the app will restart…", false];
      case "error":
        return [u.error !== null && u.error !== undefined ? String(u.error) : "Update check failed", true];
      default:
        return [null, false];
    }
  }

  function statusView(ui, view) {
    const conn = connOf(ui);
    const printers = Array.isArray(ui.printers) ? ui.printers : [];
    const log = Array.isArray(ui.log) ? ui.log : [];
    const deviceName = text(ui.device_name);
    const autostart = view.busy === "autostart" ? view.autostartAsked : ui.autostart === true;
    const [line, lineIsError] = updateLine(ui.update);

    const header = h(
      "section",
      { class: "card status-header" },
      h(
        "div",
        { class: "header-row" },
        h(
          "div",
          { class: "header-text" },
          h("h1", null, deviceName !== "" ? deviceName : "This computer"),
          h("div", { class: "muted small shop" }, text(ui.shop)),
        ),
        pill(conn.state),
      ),
      conn.state === "offline" && conn.error !== null && conn.error !== undefined
        ? h("p", { class: "error" }, String(conn.error))
        : null,
      conn.state === "unauthorized"
        ? h("p", { class: "error" }, "This pairing was revoked from the dashboard. Unpair below and pair again.")
        : null,
      errorLine(view),
    );

    const printersCard = h(
      "section",
      { class: "card printers" },
      h("h2", null, "Printers"),
      h("p", { class: "muted small" }, "The default printer is chosen on the dashboard's Dispatch Desk page."),
      printers.length > 0
        ? h("ul", { class: "list" }, printers.map((p) => printerRow(p, ui.server_default)))
        : h("p", { class: "muted empty" }, "No printers found on this computer."),
      h(
        "button",
        {
          type: "button",
          class: "btn",
          disabled: view.busy === "test",
          onclick: () => runAction(view, "test", () => invoke("test_print", { printer: null })),
        },
        view.busy === "test" ? "Printing…" : "Print local test page",
      ),
    );

    const jobsCard = h(
      "section",
      { class: "card jobs" },
      h("h2", null, "Recent jobs"),
      log.length > 0
        ? h("ul", { class: "list" }, log.map(jobRow))
        : h("p", { class: "muted empty" }, "Nothing printed yet. Jobs from the dashboard land here within seconds."),
    );

    const settingsCard = h(
      "section",
      { class: "card settings" },
      h("h2", null, "Settings"),
      h(
        "label",
        { class: "check" },
        h("input", {
          id: "autostart",
          type: "checkbox",
          checked: autostart,
          disabled: view.busy === "autostart",
          onchange: () => {
            if (view.busy) {
              render(); // puts the box back: nothing starts during another action
              return;
            }
            const enabled = !(app.ui && app.ui.autostart === true);
            view.autostartAsked = enabled;
            runAction(view, "autostart", () =>
              invoke("set_autostart", { enabled })
                .then(() => invoke("get_state", {}))
                .then(setUi),
            );
          },
        }),
        h("span", null, "Start automatically when I sign in"),
      ),
      h("hr", null),
      h(
        "button",
        {
          type: "button",
          class: "btn-danger",
          disabled: view.busy === "unpair",
          onclick: () => {
            if (view.busy) return;
            if (!window.confirm("Unpair this computer? Queued jobs for it will stop printing.")) return;
            runAction(view, "unpair", () => invoke("unpair", {}).then(setUi));
          },
        },
        "Unpair",
      ),
    );

    return h(
      "main",
      { key: "status-" + view.serial, class: "column status-view" },
      header,
      printersCard,
      jobsCard,
      settingsCard,
      footer(
        h(
          "div",
          null,
          "v" + text(ui.version) + " · " + text(ui.api_base) + " · ",
          h(
            "button",
            {
              type: "button",
              class: "btn-link",
              disabled: view.busy === "update",
              onclick: () => runAction(view, "update", () => invoke("check_for_updates", {}).then(setUi)),
            },
            "Check for updates",
          ),
        ),
        line !== null ? h("div", { class: "update-line" + (lineIsError ? " error" : "") }, line) : null,
      ),
    );
  }

  // ---- start ---------------------------------------------------------------

  function start() {
    mount = document.getElementById("app");
    toRestore = window.__bfpKept || null;
    delete window.__bfpKept;
    listen("agent-state", setUi);
    loadState();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
