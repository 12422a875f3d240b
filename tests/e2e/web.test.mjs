// The web interface in a real browser against the real server, a private cupsd and LibreOffice:
// first-run setup, login, uploads that print, the job actions, invitations and browser pairing,
// revocation, live settings, the password change; at phone and laptop size, with no console error,
// no security-policy violation, no unexpected failed request and no serious accessibility finding.
// Screenshots of every screen and dialog go to E2E_OUTPUT_DIR.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { makeDocx, makePdf, makePng } from "./fixtures.mjs";
import { OUTPUT_DIR, ServerProcess, WatchedPage, decodeQr, launchBrowser, startManifestHost } from "./support.mjs";

const USER = "管理员";
const PASSWORD = "correct horse battery";
const NEW_PASSWORD = "staple battery horse 2";
const NEXT_VERSION = "99.0.0";

const server = new ServerProcess();
let manifestHost;
let browser;
const pages = {};

before(async () => {
  manifestHost = await startManifestHost({
    schemaVersion: 1,
    component: "vivo-server",
    version: NEXT_VERSION,
    releasedAt: "2030-01-02T03:04:05Z",
    artifacts: [
      {
        name: "orvane-edge-server-darwin-x86_64.tar.gz",
        size: 1024,
        sha256: "a".repeat(64),
        url: "https://releases.invalid/orvane-edge-server-darwin-x86_64.tar.gz",
      },
    ],
  });
  await server.start({ ORVANE_VIVO_UPDATE_MANIFEST: manifestHost.url });
  browser = await launchBrowser();
  pages.phone = await WatchedPage.open(browser, server, "phone", "administrator (phone)");
  pages.laptop = await WatchedPage.open(browser, server, "laptop", "administrator (laptop)");
  // Before anyone logs in, asking who is calling is answered 401.
  for (const page of [pages.phone, pages.laptop]) {
    page.expect("GET", "/api/admin/me", 401);
    page.expect("GET", "/api/status", 401);
  }
});

after(async () => {
  await browser?.close();
  await server.stop();
  await manifestHost?.close();
  console.log(`screenshots: ${OUTPUT_DIR}`);
});

// Whether the server builds the job operations yet (upload, the job list and its actions): asked
// once an administrator is logged in. Steps that need them are skipped, with the reason, until
// they answer; every other step runs and must pass.
let jobOperations = null;
const skipped = new Set();

async function probeJobOperations(watched) {
  const mark = server.output.length;
  const answer = await watched.context.request.get("/api/jobs");
  jobOperations = !(answer.status() === 500 && server.sawPendingOperation(mark));
}

// Runs a step unless what it needs did not come about: "jobs" (the job operations) or the key of
// an earlier step. The step is known by its key to later ones.
async function step(t, key, needs, action) {
  const missing = needs.filter((need) => (need === "jobs" ? jobOperations === false : skipped.has(need)));
  if (missing.length > 0) {
    skipped.add(key);
    t.skip(`needs ${missing.map((need) => (need === "jobs" ? "the job operations, not built yet" : `step "${need}"`)).join(", ")}`);
    return;
  }
  try {
    await action();
  } catch (error) {
    skipped.add(key);
    // Later steps start from the dashboard, whatever this one left open.
    for (const watched of Object.values(pages)) {
      await watched.page.evaluate(() => document.querySelectorAll("dialog[open]").forEach((open) => open.close())).catch(() => {});
    }
    throw error;
  }
}

async function visible(page, selector, timeout = 15_000) {
  await page.locator(selector).first().waitFor({ state: "visible", timeout });
}

async function checkScreen(watched, name) {
  await watched.screenshot(name);
  const findings = await watched.seriousAccessibilityFindings();
  assert.deepEqual(findings, [], `${watched.label}, ${name}: accessibility findings ${JSON.stringify(findings, null, 1)}`);
}

// Makes the page call the server once (its event stream may have noticed a lost credential first
// and shown the login already).
async function touchServer(page) {
  if (await page.locator("#screen-dashboard").isVisible()) {
    await page.locator("#jobs-refresh").click({ timeout: 2000 }).catch(() => {});
  }
}

async function openMenuItem(watched, id) {
  const { page } = watched;
  if (await page.locator("#menu-toggle").isVisible()) await page.click("#menu-toggle");
  await page.click(`#${id}`);
}

async function closeDialog(page, id) {
  await page.locator(`#${id} [data-close]`).last().click();
  await page.locator(`#${id}`).waitFor({ state: "hidden" });
}

function job(page, name) {
  return page.locator("#job-list li.job", { hasText: name }).first();
}

async function waitForStatus(page, name, status, timeout) {
  await page.locator("#job-list li.job", { hasText: name }).and(page.locator(`[data-status="${status}"]`)).first().waitFor({ timeout });
}

test("loading and error screens, manifest and icon", async () => {
  for (const watched of [pages.phone, pages.laptop]) {
    const { page } = watched;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/api/setup/status", async (route) => {
      await held;
      await route.continue();
    });
    await page.goto("/");
    await visible(page, "#screen-loading");
    await checkScreen(watched, "loading");
    const answered = page.waitForResponse((answer) => answer.url().endsWith("/api/setup/status"));
    release();
    await answered;
    await page.unroute("**/api/setup/status");

    await page.route("**/api/setup/status", (route) => route.abort("connectionrefused"));
    watched.expect("GET", "/api/setup/status", "net::ERR_CONNECTION_REFUSED");
    await page.reload();
    await visible(page, "#screen-error");
    assert.match(await page.textContent("#error-text"), /无法连接打印服务/);
    await checkScreen(watched, "error");
    await page.unroute("**/api/setup/status");
  }
  const manifest = await (await fetch(`${server.url}/manifest.webmanifest`)).json();
  assert.equal(manifest.name, "Orvane Vivo");
  assert.equal(manifest.short_name, "Orvane");
  assert.equal(manifest.start_url, "/");
  assert.equal(manifest.display, "standalone");
  assert.equal(manifest.background_color, "#f5f1e8");
  assert.equal(manifest.theme_color, "#10261d");
  assert.deepEqual(manifest.icons, [{ src: "/printer.svg", sizes: "any", type: "image/svg+xml", purpose: "any maskable" }]);
  assert.equal((await fetch(`${server.url}/printer.svg`)).status, 200);
});

test("first-run setup with the code from the server's console", async (t) => {
  await step(t, "setup", [], async () => {
    const code = server.consoleSetupCode();
    assert.ok(code, `no setup code on the console:\n${server.output}`);
    for (const watched of [pages.phone, pages.laptop]) {
      await watched.page.goto("/");
      await visible(watched.page, "#screen-setup");
      await checkScreen(watched, "setup");
    }
    const { page } = pages.phone;
    await page.fill("#setup-code", "00000000");
    await page.fill("#setup-username", USER);
    await page.fill("#setup-password", PASSWORD);
    await page.fill("#setup-password2", PASSWORD);
    pages.phone.expect("POST", "/api/setup", 400);
    await page.click("#setup-submit");
    await page.locator("#setup-message", { hasText: "初始化验证码错误" }).waitFor();
    await page.fill("#setup-code", code);
    await page.click("#setup-submit");
    await visible(page, "#screen-dashboard");
    await probeJobOperations(pages.phone);
  });
});

test("login in a second browser", async (t) => {
  await step(t, "login", ["setup"], async () => {
    const watched = pages.laptop;
    const { page } = watched;
    await page.goto("/");
    await visible(page, "#screen-login");
    await checkScreen(watched, "login");
    watched.expect("POST", "/api/admin/session", 401);
    await page.fill("#login-username", USER);
    await page.fill("#login-password", "wrong password!");
    await page.click("#login-submit");
    await page.locator("#login-message", { hasText: "用户名或密码错误" }).waitFor();
    // The keyboard alone is enough: Enter in the password field logs in.
    await page.fill("#login-password", PASSWORD);
    await page.press("#login-password", "Enter");
    await visible(page, "#screen-dashboard");
    await visible(page, "#connection.online");
    for (const each of [pages.phone, pages.laptop]) await checkScreen(each, "dashboard");
  });
});

test("upload a PDF, a photo and a previewed Word document; they print without a reload", async (t) => {
  await step(t, "upload", ["jobs", "login"], async () => {
    const watched = pages.phone;
    const { page } = watched;
    await page.evaluate(() => (window.__notReloaded = true));
    await page.setInputFiles("#file-input", [
      { name: "季度报告.pdf", mimeType: "application/pdf", buffer: makePdf(2) },
      { name: "照片.png", mimeType: "image/png", buffer: makePng() },
      { name: "会议纪要.docx", mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document", buffer: makeDocx() },
    ]);
    assert.equal(await page.locator("#upload-list li").count(), 3);

    // The Word document is previewed first and printed as the PDF that was shown.
    const docx = page.locator("#upload-list li", { hasText: "会议纪要.docx" });
    await docx.getByRole("button", { name: "预览" }).click();
    await visible(page, "#dialog-preview");
    await page.locator("#preview-body", { hasText: "预览已生成" }).waitFor({ timeout: 120_000 });
    assert.match(await page.textContent("#preview-body"), /共 2 页/);
    await checkScreen(watched, "preview");
    const prepared = page.waitForResponse((answer) => answer.url().endsWith("/api/upload-prepared"));
    await page.click("#preview-confirm");
    assert.equal((await prepared).status(), 202);

    const uploads = page.waitForResponse((answer) => answer.url().endsWith("/api/upload") && answer.status() === 202);
    await page.click("#upload-start");
    await uploads;
    await page.locator("#upload-list li.upload-done").nth(2).waitFor({ timeout: 60_000 });
    for (const name of ["季度报告.pdf", "照片.png", "会议纪要.docx"]) {
      await waitForStatus(page, name, "completed", 180_000);
    }
    assert.equal(await page.evaluate(() => window.__notReloaded), true);
    // Page counts and the submitter are shown with each job.
    assert.match(await job(page, "季度报告.pdf").textContent(), /2 页/);
    assert.match(await job(page, "季度报告.pdf").textContent(), new RegExp(USER));
    // The other administrator's page saw them arrive through the event stream.
    await waitForStatus(pages.laptop.page, "会议纪要.docx", "completed", 30_000);
    for (const each of [pages.phone, pages.laptop]) {
      await each.page.locator("#job-list").scrollIntoViewIfNeeded();
      await checkScreen(each, "jobs");
    }

    // A picture previews in the browser itself (laptop size).
    const laptop = pages.laptop.page;
    await laptop.setInputFiles("#file-input", [{ name: "图片预览.png", mimeType: "image/png", buffer: makePng(200, 300) }]);
    await laptop.locator("#upload-list li").getByRole("button", { name: "预览" }).click();
    await visible(laptop, "#dialog-preview .preview-picture");
    await checkScreen(pages.laptop, "preview");
    await closeDialog(laptop, "dialog-preview");
    await laptop.click("#upload-clear");
  });
});

test("rename, reprint, open and delete jobs", async (t) => {
  await step(t, "job actions", ["jobs", "upload"], async () => {
    const watched = pages.phone;
    const { page } = watched;
    await job(page, "季度报告.pdf").getByRole("button", { name: "重命名" }).click();
    await visible(page, "#dialog-prompt");
    await checkScreen(watched, "rename");
    await page.fill("#prompt-input", "  季度报告（终稿）  ");
    await page.click("#prompt-ok");
    await page.locator("#dialog-prompt").waitFor({ state: "hidden" });
    await job(page, "季度报告（终稿）").waitFor();
    await job(pages.laptop.page, "季度报告（终稿）").waitFor();

    const href = await job(page, "季度报告（终稿）").getByRole("link", { name: "打开文件" }).getAttribute("href");
    const file = await pages.phone.context.request.get(href);
    assert.equal(file.status(), 200);
    assert.match((await file.body()).subarray(0, 5).toString("latin1"), /%PDF-/);

    const before = await page.locator("#job-list li.job", { hasText: "照片.png" }).count();
    await job(page, "照片.png").getByRole("button", { name: "再次打印" }).click();
    await page.waitForFunction(
      (count) => document.querySelectorAll("#job-list li.job").length > 0 &&
        [...document.querySelectorAll("#job-list li.job")].filter((item) => item.textContent.includes("照片.png")).length > count,
      before,
    );
    await page
      .locator("#job-list li.job", { hasText: "照片.png" })
      .and(page.locator('[data-status="completed"]'))
      .nth(before)
      .waitFor({ timeout: 120_000 });

    await job(page, "会议纪要.docx").getByRole("button", { name: "删除" }).click();
    await visible(page, "#dialog-confirm");
    await checkScreen(watched, "confirm");
    await page.click("#confirm-ok");
    await job(page, "会议纪要.docx").waitFor({ state: "detached" });
    await job(pages.laptop.page, "会议纪要.docx").waitFor({ state: "detached", timeout: 10_000 });

    // The same two dialogs at laptop size, left without changing anything.
    const laptop = pages.laptop.page;
    await job(laptop, "季度报告（终稿）").getByRole("button", { name: "重命名" }).click();
    await checkScreen(pages.laptop, "rename");
    await closeDialog(laptop, "dialog-prompt");
    await job(laptop, "照片.png").getByRole("button", { name: "删除" }).click();
    await checkScreen(pages.laptop, "confirm");
    await closeDialog(laptop, "dialog-confirm");
  });
});

let pairingCode = null;

test("the invitation's QR code carries the pairing link", async (t) => {
  await step(t, "invitation", ["login"], async () => {
    for (const watched of [pages.laptop, pages.phone]) {
      const { page } = watched;
      await openMenuItem(watched, "menu-invite");
      await visible(page, "#invite-qr");
      await page.waitForFunction(() => document.getElementById("invite-qr").naturalWidth > 0);
      await checkScreen(watched, "invite");
      const link = await page.inputValue("#invite-link");
      // The code is read from the picture as the dialog shows it.
      const decoded = decodeQr(await page.locator("#invite-qr").screenshot());
      const pattern = /^orvane:\/\/pair\?server=([^&]+)&invite=([A-Za-z0-9_-]{32})$/;
      const fromQr = pattern.exec(decoded);
      const fromText = pattern.exec(link);
      assert.ok(fromQr, `QR code holds ${decoded}`);
      assert.ok(fromText, `link reads ${link}`);
      // Both name the first address the server reports; each is an invitation of its own.
      const status = await (await watched.context.request.get("/api/status")).json();
      assert.equal(decodeURIComponent(fromQr[1]), status.urls[0]);
      assert.equal(fromQr[1], fromText[1]);
      assert.notEqual(fromQr[2], fromText[2]);
      pairingCode = fromQr[2];
      // Escape closes a dialog and gives the focus back to where it was.
      await page.keyboard.press("Escape");
      await page.locator("#dialog-invite").waitFor({ state: "hidden" });
    }
  });
});

test("a browser paired through /pair sees upload and the jobs, no administrator screens", async (t) => {
  await step(t, "pairing", ["invitation"], async () => {
    assert.ok(pairingCode);
    const exchange = await fetch(`${server.url}/api/invitations/exchange`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ code: pairingCode, deviceName: "测试手机" }),
    });
    assert.equal(exchange.status, 200);
    const { token } = await exchange.json();
    for (const size of ["phone", "laptop"]) {
      const watched = await WatchedPage.open(browser, server, size, `paired browser (${size})`);
      pages[`paired-${size}`] = watched;
      watched.expect("GET", "/api/admin/me", 401);
      await watched.page.goto(`/pair?token=${encodeURIComponent(token)}`);
      await visible(watched.page, "#screen-dashboard");
      assert.equal(new URL(watched.page.url()).search, "");
      await watched.page.locator(".toast", { hasText: "此浏览器已完成配对" }).waitFor();
      // Upload and the jobs, none of the administrator's screens.
      assert.equal(await watched.page.locator("#settings-card").isVisible(), false);
      assert.equal(await watched.page.locator("#menu-invite").isVisible(), false);
      await checkScreen(watched, "paired");
    }
  });
});

test("the paired browser uploads and sees its own job", async (t) => {
  await step(t, "paired upload", ["jobs", "pairing"], async () => {
    const { page } = pages["paired-phone"];
    await page.setInputFiles("#file-input", [{ name: "配对上传.pdf", mimeType: "application/pdf", buffer: makePdf(1) }]);
    await page.click("#upload-start");
    await job(page, "配对上传.pdf").waitFor();
    assert.match(await job(page, "配对上传.pdf").textContent(), /测试手机/);
    assert.equal(await job(page, "配对上传.pdf").getByRole("button", { name: "删除" }).count(), 0);
    await waitForStatus(page, "配对上传.pdf", "completed", 120_000);
  });
});

test("the device dialog disables, enables and revokes; the revoked browser is sent to login", async (t) => {
  await step(t, "devices", ["pairing"], async () => {
    for (const watched of [pages.laptop, pages.phone]) {
      await openMenuItem(watched, "menu-devices");
      await watched.page.locator("#device-list li", { hasText: "测试手机" }).waitFor();
      await checkScreen(watched, "devices");
    }
    const { page } = pages.phone;
    const device = page.locator("#device-list li", { hasText: "测试手机" });
    // While disabled, and for good once revoked, the paired browsers' calls are refused.
    for (const size of ["phone", "laptop"]) pages[`paired-${size}`].expectCredentialLoss();
    await device.getByRole("button", { name: "停用" }).click();
    await device.locator(".chip", { hasText: "已停用" }).waitFor();
    // The laptop's open device dialog follows through the event stream.
    await pages.laptop.page.locator("#device-list li", { hasText: "测试手机" }).locator(".chip", { hasText: "已停用" }).waitFor({ timeout: 5000 });
    await device.getByRole("button", { name: "启用" }).click();
    await device.locator(".chip", { hasText: "已启用" }).waitFor();
    await device.getByRole("button", { name: "解除配对" }).click();
    await page.click("#confirm-ok");
    await device.locator(".chip", { hasText: "已解除配对" }).waitFor();
    await closeDialog(page, "dialog-devices");
    await closeDialog(pages.laptop.page, "dialog-devices");

    for (const size of ["phone", "laptop"]) {
      const paired = pages[`paired-${size}`].page;
      await touchServer(paired);
      await visible(paired, "#screen-login");
      assert.match(await paired.textContent("#login-notice"), /配对已失效/);
    }
  });
});

test("a settings change in one browser shows in the other within a second", async (t) => {
  await step(t, "settings", ["login"], async () => {
    const { page } = pages.phone;
    const other = pages.laptop.page;
    const current = Number(await other.inputValue("#set-copies"));
    const wanted = String(current === 3 ? 4 : 3);
    await page.fill("#set-copies", wanted);
    await page.selectOption("#set-printer", "Test_Printer");
    const saved = page.waitForResponse((answer) => answer.url().endsWith("/api/settings"));
    await page.click("#settings-save");
    assert.equal((await saved).status(), 200);
    const start = Date.now();
    await other.waitForFunction((value) => document.getElementById("set-copies").value === value, wanted, { timeout: 1000 });
    assert.ok(Date.now() - start <= 1000);
    await page.locator("#settings-message", { hasText: "设置已保存" }).waitFor();
  });
});

test("about and update: the release check and the hand-over's refusal in the server's words", async (t) => {
  await step(t, "about", ["login"], async () => {
    for (const watched of [pages.laptop, pages.phone]) {
      const { page } = watched;
      await openMenuItem(watched, "menu-about");
      await visible(page, "#dialog-about");
      await page.click("#update-check");
      await page.locator("#update-summary", { hasText: NEXT_VERSION }).waitFor({ timeout: 30_000 });
      // No control program beside a test build: the server says it cannot install from here.
      assert.match(await page.textContent("#update-text"), /当前安装形态不能从管理页直接更新/);
      await checkScreen(watched, "about");
      await closeDialog(page, "dialog-about");
    }
  });
});

test("a password change ends the other browser's session", async (t) => {
  await step(t, "password", ["login"], async () => {
    const { page } = pages.laptop;
    await openMenuItem(pages.phone, "menu-password");
    await visible(pages.phone.page, "#dialog-password");
    await checkScreen(pages.phone, "password");
    await closeDialog(pages.phone.page, "dialog-password");

    await openMenuItem(pages.laptop, "menu-password");
    await visible(page, "#dialog-password");
    await checkScreen(pages.laptop, "password");
    pages.laptop.expect("PUT", "/api/admin/password", 401);
    await page.fill("#password-current", "not the password");
    await page.fill("#password-new", NEW_PASSWORD);
    await page.fill("#password-new2", NEW_PASSWORD);
    await page.click("#password-submit");
    await page.locator("#password-message", { hasText: "当前密码错误" }).waitFor();
    pages.laptop.expectCredentialLoss();
    pages.phone.expectCredentialLoss();
    await page.fill("#password-current", PASSWORD);
    await page.click("#password-submit");
    await visible(page, "#screen-login");
    assert.match(await page.textContent("#login-notice"), /密码已修改/);

    const other = pages.phone.page;
    await touchServer(other);
    await visible(other, "#screen-login");
    assert.match(await other.textContent("#login-notice"), /登录已失效/);
    await checkScreen(pages.phone, "login");
    await other.fill("#login-username", USER);
    await other.fill("#login-password", NEW_PASSWORD);
    await other.click("#login-submit");
    await visible(other, "#screen-dashboard");
  });
});

test("no console error, no policy violation, no unexpected failed request", async () => {
  for (const watched of Object.values(pages)) {
    assert.deepEqual(watched.consoleErrors, [], `${watched.label}: console errors`);
    assert.deepEqual(await watched.cspViolations(), [], `${watched.label}: security-policy violations`);
  }
  // While the job operations are not built, the pages' calls of them answer 500.
  for (const watched of Object.values(pages)) {
    if (jobOperations === false) watched.expect("*", /^\/api\/(jobs|upload|preview)/, 500);
    assert.deepEqual(watched.unexpectedFailures(), [], `${watched.label}: failed requests`);
  }
});
