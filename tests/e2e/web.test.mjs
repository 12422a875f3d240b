// The web interface in a real browser against the real server, a private cupsd and LibreOffice:
// first-run setup, login, uploads that print, the job actions, invitations and browser pairing,
// revocation, live settings, the password change, and what a family meets on a phone and a laptop
// (files saved under names that match their bytes, the focus after each dialog, targets a finger can
// hit, a printer list that says why it is empty); at phone and laptop size, with no console error,
// no security-policy violation, no unexpected failed request and no serious accessibility finding.
// Screenshots of every screen and dialog go to E2E_OUTPUT_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { makeDocx, makePdf, makePng } from "./fixtures.mjs";
import {
  OUTPUT_DIR,
  ServerProcess,
  WatchedPage,
  decodeQr,
  launchBrowser,
  startManifestHost,
  startReverseProxy,
} from "./support.mjs";

const USER = "管理员";
const PASSWORD = "correct horse battery";
const NEW_PASSWORD = "staple battery horse 2";
const NEXT_VERSION = "99.0.0";

const PNG_MAGIC = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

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

async function jobId(page, name) {
  return job(page, name).getAttribute("data-job-id");
}

// Where the keyboard focus went: the data-focus key of the focused element, once it is `wanted`
// or after a short wait; else its tag and id ("body" when the focus fell off the page).
async function focusAfter(page, wanted) {
  await page
    .waitForFunction((key) => document.activeElement?.getAttribute("data-focus") === key, wanted, { timeout: 3000 })
    .catch(() => {});
  return page.evaluate(() => {
    const active = document.activeElement;
    if (!active) return "nothing";
    return active.getAttribute("data-focus") ?? `${active.tagName.toLowerCase()}${active.id ? `#${active.id}` : ""}`;
  });
}

// What a file's bytes are, by their first bytes.
function kindOf(bytes) {
  if (bytes.subarray(0, 5).toString("latin1") === "%PDF-") return "pdf";
  if (bytes.subarray(0, 8).equals(PNG_MAGIC)) return "png";
  return "other";
}

// "打开文件" as the browser carries it out: the name the file is saved under and what its bytes are.
async function deliveredFile(page, name) {
  const [download] = await Promise.all([
    page.waitForEvent("download", { timeout: 15_000 }),
    job(page, name).getByRole("button", { name: "打开文件" }).click(),
  ]);
  const chunks = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk);
  return { name: download.suggestedFilename(), kind: kindOf(Buffer.concat(chunks)) };
}

function extensionOf(name) {
  return name.slice(name.lastIndexOf(".") + 1);
}

// The administrator's cookie of a browser, for calls the test makes beside the page.
async function adminCookie(watched) {
  const cookie = (await watched.context.cookies()).find((each) => each.name === "orvane_admin");
  assert.ok(cookie, `${watched.label} has no administrator session`);
  return `${cookie.name}=${cookie.value}`;
}

async function uploadDirectly(watched, files) {
  const form = new FormData();
  form.append("printer", "Test_Printer");
  for (const file of files) form.append("files", new Blob([file.buffer], { type: file.mimeType }), file.name);
  const answer = await fetch(`${server.url}/api/upload`, {
    method: "POST",
    body: form,
    headers: { cookie: await adminCookie(watched) },
  });
  const text = await answer.text();
  assert.equal(answer.status, 202, text);
  return JSON.parse(text).jobs;
}

async function setAutoPrint(watched, on) {
  const answer = await watched.context.request.patch("/api/settings", { data: { autoPrint: on } });
  assert.equal(answer.status(), 200, await answer.text());
}

test("loading and error screens, manifest and icon", async () => {
  const headings = [];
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
    headings.push(await page.locator("#screen-loading h1").allTextContents());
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
  assert.deepEqual(headings, [["正在加载…"], ["正在加载…"]], "the loading screen's heading");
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

test("the home-screen icon that iOS takes is a PNG", async () => {
  const touchIcon = await pages.phone.page.locator('link[rel="apple-touch-icon"]').getAttribute("href");
  const icon = await fetch(`${server.url}${touchIcon}`);
  assert.equal(icon.status, 200);
  assert.equal(icon.headers.get("content-type"), "image/png");
  const png = Buffer.from(await icon.arrayBuffer());
  assert.ok(png.subarray(0, 8).equals(PNG_MAGIC), `${touchIcon} is no PNG`);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [180, 180]);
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

test("a setup form left open after the setup was done elsewhere leads to the login", async (t) => {
  await step(t, "second setup", ["setup"], async () => {
    const watched = pages.laptop;
    const { page } = watched;
    await visible(page, "#screen-setup");
    // One word for the code, as the console and the server's refusal say it.
    assert.equal(await page.textContent('label[for="setup-code"]'), "初始化验证码");
    watched.expect("POST", "/api/setup", 409);
    await page.fill("#setup-code", server.consoleSetupCode());
    await page.fill("#setup-username", "另一位管理员");
    await page.fill("#setup-password", PASSWORD);
    await page.fill("#setup-password2", PASSWORD);
    await page.click("#setup-submit");
    await visible(page, "#screen-login");
    assert.match(await page.textContent("#login-notice"), /管理员已经初始化/);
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

test("a Word document's preview: not confirmed until it is, and closing it gives the focus back", async (t) => {
  await step(t, "preview state", ["jobs", "login"], async () => {
    const { page } = pages.phone;
    await page.setInputFiles("#file-input", [
      { name: "预览不确认.docx", mimeType: "application/octet-stream", buffer: makeDocx() },
    ]);
    const item = page.locator("#upload-list li", { hasText: "预览不确认.docx" });
    const itemId = await item.getAttribute("data-upload-id");
    await item.getByRole("button", { name: "预览" }).click();
    await page.locator("#preview-body", { hasText: "预览已生成" }).waitFor({ timeout: 120_000 });
    const stateBeforeConfirming = await item.locator(".upload-state").textContent();
    // The list was drawn anew while the preview was made: the focus goes to the new button.
    await closeDialog(page, "dialog-preview");
    const focus = await focusAfter(page, `upload:${itemId}:preview`);
    await page.click("#upload-clear");
    assert.deepEqual(
      { stateBeforeConfirming, focus },
      { stateBeforeConfirming: "等待上传", focus: `upload:${itemId}:preview` },
    );
  });
});

// Previews a picture the server's picture tool would refuse: what the dialog says (within 5 s),
// whether 按此预览打印 can be pressed and how many pictures it shows.
async function refusedPicturePreview(page, file, reason) {
  await page.setInputFiles("#file-input", [file]);
  await page.locator("#upload-list li", { hasText: file.name }).getByRole("button", { name: "预览" }).click();
  await visible(page, "#dialog-preview");
  const said = await page
    .locator("#preview-message", { hasText: reason })
    .waitFor({ timeout: 5000 })
    .then(() => true, () => false);
  const confirmable = await page.locator("#preview-confirm").isEnabled();
  const pictures = await page.locator("#preview-body img").count();
  await closeDialog(page, "dialog-preview");
  await page.click("#upload-clear");
  return { said, confirmable, pictures };
}

test("a damaged picture's preview says why and cannot be confirmed", async (t) => {
  await step(t, "damaged picture", ["login"], async () => {
    const { page } = pages.laptop;
    const file = { name: "坏图片.png", mimeType: "image/png", buffer: Buffer.from("不是图片") };
    // It says why it shows nothing, 按此预览打印 stays disabled, no broken picture is shown.
    assert.deepEqual(await refusedPicturePreview(page, file, "无法显示这张图片"), {
      said: true,
      confirmable: false,
      pictures: 0,
    });
  });
});

test("a photo cut short in its transfer is refused in the preview as the server would refuse it", async (t) => {
  await step(t, "photo cut short", ["login"], async () => {
    const { page } = pages.laptop;
    // A JPEG the browser makes itself, of which only the first half arrived.
    const jpeg = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 300;
      canvas.height = 200;
      const context = canvas.getContext("2d");
      for (let y = 0; y < 200; y += 10) {
        context.fillStyle = `rgb(${y}, ${255 - y}, 90)`;
        context.fillRect(0, y, 300, 10);
      }
      return canvas.toDataURL("image/jpeg", 0.9).split(",")[1];
    });
    const whole = Buffer.from(jpeg, "base64");
    const file = { name: "半张照片.jpg", mimeType: "image/jpeg", buffer: whole.subarray(0, whole.length / 2) };
    // The reason of the server's picture tool; nothing to confirm, no half picture shown.
    assert.deepEqual(await refusedPicturePreview(page, file, "图片数据不完整，文件可能只有前面一部分"), {
      said: true,
      confirmable: false,
      pictures: 0,
    });
  });
});

test("a file dropped anywhere on the dashboard is taken, not only on the drop zone", async (t) => {
  await step(t, "drop", ["login"], async () => {
    const { page } = pages.laptop;
    const dropped = await page.evaluateHandle(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(["%PDF-1.4\n"], "拖到列表上.pdf", { type: "application/pdf" }));
      return transfer;
    });
    await page.locator("#jobs-card").dispatchEvent("dragover", { dataTransfer: dropped });
    await page.locator("#jobs-card").dispatchEvent("drop", { dataTransfer: dropped });
    await page.locator("#upload-list li", { hasText: "拖到列表上.pdf" }).waitFor({ timeout: 5000 });
    await page.click("#upload-clear");
  });
});

test("a refused upload shows its reason and no bar that looks finished", async (t) => {
  await step(t, "refused upload", ["login"], async () => {
    const watched = pages.laptop;
    const { page } = watched;
    // A refusal the page cannot bring about itself: its checks come first.
    await page.route("**/api/upload", (route) =>
      route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ error: "所选打印机不存在" }) }),
    );
    watched.expect("POST", "/api/upload", 400);
    try {
      await page.setInputFiles("#file-input", [{ name: "被拒绝.pdf", mimeType: "application/pdf", buffer: makePdf(1) }]);
      await page.click("#upload-start");
      const refused = page.locator("#upload-list li.upload-failed", { hasText: "被拒绝.pdf" });
      await refused.waitFor();
      assert.match(await refused.textContent(), /所选打印机不存在/);
      assert.equal(await refused.locator("progress").count(), 0);
    } finally {
      await page.unroute("**/api/upload");
      await page.click("#upload-clear");
    }
  });
});

test("an upload that is still being sent can be stopped", async (t) => {
  await step(t, "stopped upload", ["login"], async () => {
    const { page } = pages.laptop;
    // The request is held before its body is sent, as on a slow network.
    const held = [];
    await page.route("**/api/upload", (route) => held.push(route));
    try {
      await page.setInputFiles("#file-input", [{ name: "不传了.pdf", mimeType: "application/pdf", buffer: makePdf(1) }]);
      await page.click("#upload-start");
      const running = page.locator("#upload-list li.upload-uploading", { hasText: "不传了.pdf" });
      await running.getByRole("button", { name: "取消上传" }).click({ timeout: 5000 });
      await running.waitFor({ state: "detached" });
      assert.equal(await page.locator("#upload-list li").count(), 0);
      assert.equal(held.length, 1);
    } finally {
      await page.unroute("**/api/upload");
      for (const route of held) await route.abort().catch(() => {});
      if (await page.locator("#upload-clear").isEnabled()) await page.click("#upload-clear");
    }
  });
});

test("a job card shows its printer and options; opening a job shows its history", async (t) => {
  await step(t, "job details", ["jobs", "upload"], async () => {
    for (const watched of [pages.phone, pages.laptop]) {
      const { page } = watched;
      assert.match(
        await job(page, "季度报告.pdf").locator(".job-options").textContent(),
        /^Test_Printer · \S+ · (单面|双面（长边翻转）|双面（短边翻转）) · (彩色|黑白)$/,
      );
      await job(page, "季度报告.pdf").locator(".job-open").click();
      await visible(page, "#dialog-job");
      await page.locator("#job-history li", { hasText: "已完成" }).first().waitFor();
      assert.match(await page.textContent("#job-facts"), /Test_Printer/);
      assert.ok((await page.locator("#job-history li").count()) >= 2, "the history holds every step");
      await checkScreen(watched, "job");
      await closeDialog(page, "dialog-job");
    }
  });
});

test("打开文件 saves each file under a name that matches its bytes", async (t) => {
  await step(t, "delivered names", ["jobs", "upload"], async () => {
    const { page } = pages.phone;
    // The photo and the Word document come back as the PDFs they were printed from.
    const table = [
      { job: "季度报告.pdf", savedAs: "季度报告.pdf" },
      { job: "照片.png", savedAs: "照片.pdf" },
      { job: "会议纪要.docx", savedAs: "会议纪要.pdf" },
    ];
    const got = [];
    for (const row of table) got.push({ job: row.job, ...(await deliveredFile(page, row.job)) });
    for (const row of table) {
      const file = got.find((each) => each.job === row.job);
      assert.equal(file.name, row.savedAs, `${row.job}: saved as`);
      assert.equal(file.kind, extensionOf(file.name), `${row.job}: what the bytes of ${file.name} are`);
    }
  });
});

test("the job list narrows to one status", async (t) => {
  await step(t, "filter", ["jobs", "upload"], async () => {
    const { page } = pages.phone;
    const completedOnly = page.waitForResponse((answer) => /\/api\/jobs\?.*status=completed/.test(answer.url()));
    await page.selectOption("#jobs-filter", "completed");
    await completedOnly;
    await page.waitForFunction(() => {
      const items = [...document.querySelectorAll("#job-list li.job")];
      return items.length >= 3 && items.every((item) => item.dataset.status === "completed");
    });
    await page.selectOption("#jobs-filter", "cancelled");
    await page.locator("#jobs-empty", { hasText: "没有“已取消”的任务" }).waitFor();
    await page.selectOption("#jobs-filter", "");
    await job(page, "会议纪要.docx").waitFor();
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
    const photos = page.locator("#job-list li.job", { hasText: "照片.png" });
    const reprintMarks = [
      await photos.nth(0).locator(".job-reprint").allTextContents(),
      await photos.nth(before).locator(".job-reprint").allTextContents(),
    ];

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

    // The reprint, listed first, says what it reprints; its original does not.
    assert.equal(reprintMarks[0].length, 1, "the reprint is marked");
    assert.match(reprintMarks[0][0], /^再次打印自 .+ 的任务$/);
    assert.deepEqual(reprintMarks[1], [], "the original is not");
  });
});

test("jobs waiting for confirmation: the saved photo, the focus after each dialog and after loading more", async (t) => {
  await step(t, "focus", ["jobs", "login"], async () => {
    const watched = pages.phone;
    const { page } = watched;
    // With automatic printing off, uploads wait in the list, where they can be cancelled.
    await setAutoPrint(watched, false);
    const waiting = [];
    try {
      const pdfs = Array.from({ length: 20 }, (_, index) => ({
        name: `待确认 ${String(index + 1).padStart(2, "0")}.pdf`,
        mimeType: "application/pdf",
        buffer: makePdf(1),
      }));
      waiting.push(...(await uploadDirectly(watched, pdfs)));
      waiting.push(...(await uploadDirectly(watched, [{ name: "待确认照片.png", mimeType: "image/png", buffer: makePng(120, 90) }])));
      await job(page, "待确认照片.png").waitFor({ timeout: 10_000 });
      await visible(page, "#jobs-more");

      // Not converted yet, the photo is saved as the photo it is.
      const photo = await deliveredFile(page, "待确认照片.png");
      assert.deepEqual([photo.name, photo.kind], ["待确认照片.png", "png"]);

      // Each case leaves the focus on the element with the data-focus key it names.
      let cancelButtons = [];
      let firstNew = null;
      const cases = [
        {
          what: "after renaming",
          act: async () => {
            await job(page, "待确认 20.pdf").getByRole("button", { name: "重命名" }).click();
            await page.fill("#prompt-input", "第二十份");
            await page.click("#prompt-ok");
            await page.locator("#dialog-prompt").waitFor({ state: "hidden" });
          },
          focus: async () => `job:${await jobId(page, "第二十份")}:rename`,
        },
        {
          what: "after closing a job's details",
          act: async () => {
            await job(page, "待确认照片.png").locator(".job-open").click();
            await page.locator("#job-history li").first().waitFor();
            await closeDialog(page, "dialog-job");
          },
          focus: async () => `job:${await jobId(page, "待确认照片.png")}:open`,
        },
        {
          what: "after a cancel",
          act: async () => {
            await job(page, "待确认 19.pdf").getByRole("button", { name: "取消" }).click();
            await visible(page, "#dialog-confirm");
            cancelButtons = await page.locator("#dialog-confirm .dialog-actions button").allTextContents();
            await page.click("#confirm-ok");
            await waitForStatus(page, "待确认 19.pdf", "cancelled", 10_000);
          },
          focus: async () => `job:${await jobId(page, "待确认 19.pdf")}`,
        },
        {
          what: "after a delete",
          act: async () => {
            await job(page, "待确认 18.pdf").getByRole("button", { name: "删除" }).click();
            await page.click("#confirm-ok");
            await job(page, "待确认 18.pdf").waitFor({ state: "detached" });
          },
          focus: async () => "job",
        },
        {
          what: "after loading more",
          act: async () => {
            const firstPage = await page.locator("#job-list li.job").count();
            await page.click("#jobs-more");
            await page.locator("#job-list li.job").nth(firstPage).waitFor();
            firstNew = await page.locator("#job-list li.job").nth(firstPage).getAttribute("data-job-id");
          },
          focus: async () => `job:${firstNew}`,
        },
      ];
      const misplaced = [];
      for (const row of cases) {
        try {
          await row.act();
        } catch (error) {
          misplaced.push(`${row.what}: ${error.message.split("\n")[0]}`);
          continue;
        }
        const wanted = await row.focus();
        const found = await focusAfter(page, wanted);
        if (found !== wanted) misplaced.push(`${row.what}: on ${found}, not on ${wanted}`);
      }
      // The button that closes the cancel dialog says that the job stays.
      assert.deepEqual({ misplaced, cancelButtons }, { misplaced: [], cancelButtons: ["保留任务", "取消任务"] });
    } finally {
      await setAutoPrint(watched, true);
      for (const each of waiting) await watched.context.request.delete(`/api/jobs/${each.id}`);
    }
  });
});

test("at phone size every control is at least 44 px each way", async (t) => {
  await step(t, "targets", ["login"], async () => {
    const { page } = pages.phone;
    await page.setInputFiles("#file-input", [{ name: "目标大小.docx", mimeType: "application/octet-stream", buffer: makeDocx() }]);
    // A checkbox's label holds it and is what a finger hits.
    const smallTargets = () =>
      page.evaluate(() => {
        const small = [];
        const controls = "button, a[href], select, input, textarea, label.button, label.field-check";
        for (const element of document.querySelectorAll(controls)) {
          if (element.matches('.visually-hidden, input[type="checkbox"]')) continue;
          const box = element.getBoundingClientRect();
          if (box.width === 0 || box.height === 0) continue;
          if (box.width < 44 || box.height < 44) {
            const name = element.id ? `#${element.id}` : (element.getAttribute("data-focus") ?? element.textContent.trim());
            small.push(`${element.tagName.toLowerCase()} ${name}: ${Math.round(box.width)}×${Math.round(box.height)}`);
          }
        }
        return small;
      });
    const found = { dashboard: await smallTargets() };
    await page.click("#menu-toggle");
    await visible(page, "#menu-list");
    found.menu = await smallTargets();
    await page.keyboard.press("Escape");
    const opener = job(page, "季度报告（终稿）").locator(".job-open");
    if ((await opener.count()) > 0) {
      await opener.click();
      await page.locator("#job-history li").first().waitFor();
      found["a job's details"] = await smallTargets();
      await closeDialog(page, "dialog-job");
    }
    await page.click("#upload-clear");
    for (const [where, small] of Object.entries(found)) assert.deepEqual(small, [], where);
  });
});

test("at phone size every option shows whole in its field", async (t) => {
  await step(t, "options fit", ["login"], async () => {
    const { page } = pages.phone;
    // "双面（长边翻转）" in the half-width fields of the upload and the settings.
    const cutOff = await page.evaluate(() => {
      const measure = document.createElement("canvas").getContext("2d");
      const cut = [];
      for (const select of document.querySelectorAll("select")) {
        if (select.getClientRects().length === 0) continue;
        const style = getComputedStyle(select);
        measure.font = style.font;
        // The room for the text: the field less its padding and the arrow.
        const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
        for (const option of select.options) {
          const width = measure.measureText(option.text).width;
          if (width > room) cut.push(`#${select.id} "${option.text}": ${Math.round(width)} px in ${Math.round(room)} px`);
        }
      }
      return cut;
    });
    assert.deepEqual(cutOff, []);
  });
});

test("a tap beside the open menu closes it", async (t) => {
  await step(t, "menu", ["login"], async () => {
    const { page } = pages.phone;
    await page.click("#menu-toggle");
    await visible(page, "#menu-list");
    const heading = await page.locator("#upload-title").boundingBox();
    await page.touchscreen.tap(heading.x + 4, heading.y + heading.height / 2);
    const closed = await page
      .locator("#menu-list")
      .waitFor({ state: "hidden", timeout: 2000 })
      .then(() => true, () => false);
    if (!closed) await page.click("#menu-toggle");
    assert.ok(closed, "the menu is still open");
    assert.equal(await page.getAttribute("#menu-toggle", "aria-expanded"), "false");
  });
});

// A second server whose CUPS cannot be reached: lpstat then lists nothing and succeeds.
test("without printers the page says so and names the likely causes; a printer error is shown", async (t) => {
  await step(t, "no printer", [], async () => {
    const lonely = new ServerProcess();
    await lonely.start({ CUPS_SERVER: "/nonexistent/orvane-e2e-cups.sock" });
    const opened = [];
    const missing = [];
    const says = (page, id, text) =>
      page
        .locator(`#${id}`, { hasText: text })
        .waitFor({ timeout: 5000 })
        .then(() => true, () => false);
    try {
      for (const size of ["phone", "laptop"]) {
        const watched = await WatchedPage.open(browser, lonely, size, `server without printers (${size})`);
        opened.push(watched);
        // The first browser sets the server up, the second logs in.
        const signIn =
          opened.length === 1
            ? await watched.context.request.post("/api/setup", {
                data: { username: USER, password: PASSWORD, setupCode: lonely.setupCode },
              })
            : await watched.context.request.post("/api/admin/session", { data: { username: USER, password: PASSWORD } });
        assert.ok(signIn.ok(), await signIn.text());
        await watched.page.goto("/");
        await visible(watched.page, "#screen-dashboard");
        for (const id of ["printer-notice", "set-printer-state"]) {
          const text = "没有找到打印机。可能是 CUPS 打印服务没有运行，或者 CUPS 中还没有添加打印机。";
          if (!(await says(watched.page, id, text))) missing.push(`${watched.label} #${id}`);
        }
        await checkScreen(watched, "no-printer");
      }

      // The printer watch reports that it cannot list the printers: its reason is shown. (The
      // server's lpstat cannot be made to fail here, so the page gets the event from the test.)
      const { page } = opened[0];
      const at = new Date().toISOString();
      await page.route("**/api/events", (route) =>
        route.fulfill({
          status: 200,
          contentType: "text/event-stream",
          body:
            `event: connected\ndata: {"at":"${at}"}\n\n` +
            `event: printer\ndata: {"at":"${at}","error":"无法启动 /usr/bin/lpstat","printers":[]}\n\n`,
        }),
      );
      await page.reload();
      await visible(page, "#screen-dashboard");
      if (!(await says(page, "printer-notice", "无法读取打印机列表：无法启动 /usr/bin/lpstat"))) missing.push("the printer error");
      await page.unroute("**/api/events");

      assert.deepEqual(missing, []);
      for (const watched of opened) {
        assert.deepEqual(watched.consoleErrors, [], `${watched.label}: console errors`);
        assert.deepEqual(await watched.cspViolations(), [], `${watched.label}: security-policy violations`);
        assert.deepEqual(watched.unexpectedFailures(), [], `${watched.label}: failed requests`);
      }
    } finally {
      for (const watched of opened) await watched.close();
      await lonely.stop();
    }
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
    // The list was drawn anew without the button that opened the dialog: the focus goes to the device.
    const deviceKey = `device:${await device.getAttribute("data-device-id")}`;
    const focusAfterRevoke = await focusAfter(page, deviceKey);
    await closeDialog(page, "dialog-devices");
    await closeDialog(pages.laptop.page, "dialog-devices");

    for (const size of ["phone", "laptop"]) {
      const paired = pages[`paired-${size}`].page;
      await touchServer(paired);
      await visible(paired, "#screen-login");
      assert.match(await paired.textContent("#login-notice"), /配对已失效/);
    }
    assert.equal(focusAfterRevoke, deviceKey, "the focus after revoking a device");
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

test("tabs beyond a browser's streams pause their live updates instead of taking them from each other", async (t) => {
  await step(t, "tabs", ["login"], async () => {
    // One browser (one administrator session) with a tab more than the streams a credential keeps.
    const watched = await WatchedPage.open(browser, server, "laptop", "administrator (five tabs)");
    pages.tabs = watched;
    const login = await watched.context.request.post("/api/admin/session", { data: { username: USER, password: PASSWORD } });
    assert.equal(login.status(), 200, await login.text());
    const tabs = [watched.page];
    for (let i = 1; i < 5; ++i) tabs.push(await watched.context.newPage());
    const streamsOpened = tabs.map(() => 0);
    tabs.forEach((tab, i) =>
      tab.on("request", (request) => {
        if (new URL(request.url()).pathname === "/api/events") streamsOpened[i] += 1;
      }),
    );
    for (const tab of tabs) {
      await tab.goto("/");
      await visible(tab, "#connection.online");
    }
    // The fifth tab's stream ended the first's: that tab says so calmly and does not reconnect.
    await visible(tabs[0], "#connection.paused", 5000);
    assert.equal(await tabs[0].textContent("#connection"), "已暂停");
    assert.match(await tabs[0].getAttribute("#connection", "title"), /此浏览器打开的页面较多/);
    await tabs[0].locator(".toast", { hasText: "实时更新已暂停" }).waitFor();
    await watched.screenshot("dashboard-paused");
    await new Promise((resolve) => setTimeout(resolve, 4000));
    assert.deepEqual(streamsOpened, [1, 1, 1, 1, 1], "stream requests of each tab");
    for (const tab of tabs.slice(1)) assert.equal(await tab.textContent("#connection"), "在线");

    // Shown again, the first tab takes a stream back from the now oldest tab, which pauses in its
    // turn; "刷新" there brings it back, pausing the next. Nothing moves without the user.
    await tabs[0].evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await visible(tabs[0], "#connection.online");
    await visible(tabs[1], "#connection.paused", 5000);
    await tabs[1].click("#jobs-refresh");
    await visible(tabs[1], "#connection.online");
    await visible(tabs[2], "#connection.paused", 5000);
    await new Promise((resolve) => setTimeout(resolve, 4000));
    assert.deepEqual(streamsOpened, [2, 2, 1, 1, 1], "stream requests of each tab");
    await watched.close();
  });
});

test("a refused event stream waits the time the server asks and says why", async (t) => {
  await step(t, "stream-wait", ["login"], async () => {
    // A server with little room, whose event streams are soon full: the family's devices hold one
    // stream each until the server refuses one.
    const small = new ServerProcess();
    const held = [];
    try {
      await small.start({}, { openFiles: 128 });
      const call = (path, init = {}) => fetch(`${small.url}${path}`, init);
      const json = (method, body, headers = {}) => ({ method, headers: { "content-type": "application/json", ...headers }, body: JSON.stringify(body) });
      const setup = await call("/api/setup", json("POST", { username: USER, password: PASSWORD, setupCode: small.setupCode }));
      assert.equal(setup.status, 201, await setup.text());
      let admin = /orvane_admin=[^;]+/.exec(setup.headers.get("set-cookie"))[0];
      let refusal = null;
      for (let i = 0; i < 100 && !refusal; ++i) {
        let invitation = await call("/api/invitations", json("POST", null, { cookie: admin }));
        if (invitation.status === 400) {
          // This session's invitations are used up: a new login has its own.
          const login = await call("/api/admin/session", json("POST", { username: USER, password: PASSWORD }));
          admin = /orvane_admin=[^;]+/.exec(login.headers.get("set-cookie"))[0];
          invitation = await call("/api/invitations", json("POST", null, { cookie: admin }));
        }
        assert.equal(invitation.status, 201, await invitation.clone().text());
        const code = new URL((await invitation.json()).link).searchParams.get("invite");
        const exchange = await call("/api/invitations/exchange", json("POST", { code, deviceName: `Phone ${i}` }));
        assert.equal(exchange.status, 200);
        const { token } = await exchange.json();
        const stop = new AbortController();
        const stream = await call("/api/events", { headers: { authorization: `Bearer ${token}` }, signal: stop.signal });
        if (stream.status === 200) {
          // The answer is kept with its abort: an answer collected as garbage would close its stream.
          held.push({ stop, stream });
        } else {
          refusal = stream;
        }
      }
      assert.equal(refusal?.status, 503);
      assert.equal(refusal.headers.get("retry-after"), "30");

      const watched = await WatchedPage.open(browser, small, "phone", "administrator (streams full)");
      pages.waiting = watched;
      watched.expect("GET", "/api/events", 503);
      const { page } = watched;
      const login = await watched.context.request.post("/api/admin/session", { data: { username: USER, password: PASSWORD } });
      assert.equal(login.status(), 200, await login.text());
      let streamsOpened = 0;
      page.on("request", (request) => {
        if (new URL(request.url()).pathname === "/api/events") streamsOpened += 1;
      });
      // The page's timers run on a clock that the test moves on.
      await page.clock.install();
      await page.goto("/");
      await visible(page, "#connection.waiting");
      const refusedAt = await page.evaluate(() => Date.now());
      assert.equal(await page.textContent("#connection"), "稍后重连");
      const note = "服务器的实时连接已满，30 秒后重新连接";
      assert.equal(await page.getAttribute("#connection", "title"), note);
      await page.locator(".toast", { hasText: note }).waitFor();
      await checkScreen(watched, "dashboard-stream-waiting");

      // No new stream within 25 s of the refusal; once a device has left, the page is back at 30 s.
      await page.clock.pauseAt(refusedAt + 25_000);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(streamsOpened, 1, "stream requests within 25 s of the refusal");
      held.pop().stop.abort();
      await new Promise((resolve) => setTimeout(resolve, 500));
      await page.clock.runFor(6_000);
      await visible(page, "#connection.online", 10_000);
      assert.equal(streamsOpened, 2, "stream requests after 30 s");
      await page.clock.resume();
      await watched.close();
    } finally {
      for (const { stop } of held) stop.abort();
      await small.stop();
    }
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

// Where the keyboard focus is: the focused element's id (its tag when it has none) and its text,
// once it is the element with id `wanted` or after a short wait.
async function focusedControl(page, wanted) {
  await page
    .waitForFunction((id) => document.activeElement?.id === id, wanted, { timeout: 3000 })
    .catch(() => {});
  return page.evaluate(() => {
    const active = document.activeElement;
    return { id: active?.id || active?.tagName.toLowerCase() || "nothing", text: active?.textContent.trim() ?? "" };
  });
}

// The texts of the notices that the page shows for `action`, in order: those that appear while it
// runs, and the first one after it when none did.
async function toastsFor(page, action) {
  await page.evaluate(() => {
    window.__toasts = [];
    window.__toastWatch?.disconnect();
    window.__toastWatch = new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) window.__toasts.push(node.textContent);
    });
    window.__toastWatch.observe(document.getElementById("toasts"), { childList: true });
  });
  await action();
  await page.waitForFunction(() => window.__toasts.length > 0, null, { timeout: 5000 }).catch(() => {});
  return page.evaluate(() => {
    window.__toastWatch.disconnect();
    return window.__toasts;
  });
}

async function toastShown(page, text, timeout = 5000) {
  return page
    .locator(".toast", { hasText: text })
    .first()
    .waitFor({ timeout })
    .then(() => true, () => false);
}

// A device paired through an invitation of the administrator's, as the app pairs.
async function pairDevice(watched, name) {
  const invited = await watched.context.request.post("/api/invitations", { data: { serverUrl: server.url } });
  assert.equal(invited.status(), 201, await invited.text());
  const code = new URLSearchParams((await invited.json()).link.split("?")[1]).get("invite");
  const exchange = await fetch(`${server.url}/api/invitations/exchange`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ code, deviceName: name }),
  });
  assert.equal(exchange.status, 200, await exchange.clone().text());
  const listed = await (await watched.context.request.get("/api/admin/devices")).json();
  return listed.devices.find((device) => device.name === name && !device.revokedAt);
}

test("dialogs opened from the menu give the focus back to the menu when they close", async (t) => {
  await step(t, "menu focus", ["login"], async () => {
    // On a phone the menu is folded away once an item is chosen: the focus goes to its button.
    const cases = [
      { size: "phone", item: "menu-invite", dialog: "dialog-invite", focus: "menu-toggle" },
      { size: "phone", item: "menu-devices", dialog: "dialog-devices", focus: "menu-toggle" },
      { size: "phone", item: "menu-password", dialog: "dialog-password", focus: "menu-toggle" },
      { size: "phone", item: "menu-about", dialog: "dialog-about", focus: "menu-toggle" },
      { size: "laptop", item: "menu-about", dialog: "dialog-about", focus: "menu-about" },
      { size: "laptop", item: "menu-password", dialog: "dialog-password", focus: "menu-password" },
    ];
    const misplaced = [];
    for (const row of cases) {
      const watched = pages[row.size];
      await openMenuItem(watched, row.item);
      await visible(watched.page, `#${row.dialog}`);
      await closeDialog(watched.page, row.dialog);
      const found = await focusedControl(watched.page, row.focus);
      if (found.id !== row.focus) misplaced.push(`${row.size}, ${row.item}: on ${found.id}, not on ${row.focus}`);
    }
    assert.deepEqual(misplaced, []);
  });
});

test("the cancel and revoke dialogs open on the button that keeps things; Enter keeps them", async (t) => {
  await step(t, "safe focus", ["jobs", "pairing"], async () => {
    const watched = pages.phone;
    const { page } = watched;
    await setAutoPrint(watched, false);
    let made = [];
    let device = null;
    try {
      made = await uploadDirectly(watched, [{ name: "按回车保留.pdf", mimeType: "application/pdf", buffer: makePdf(1) }]);
      device = await pairDevice(watched, "门口的平板");
      const deviceItem = () => page.locator("#device-list li", { hasText: "门口的平板" });
      const cases = [
        {
          what: "cancel a job",
          open: async () => job(page, "按回车保留.pdf").getByRole("button", { name: "取消" }).click(),
          kept: async () => (await job(page, "按回车保留.pdf").getAttribute("data-status")) === "ready",
          focus: { id: "confirm-dismiss", text: "保留任务" },
        },
        {
          what: "revoke a device",
          open: async () => {
            await openMenuItem(watched, "menu-devices");
            await deviceItem().getByRole("button", { name: "解除配对" }).click();
          },
          kept: async () => (await deviceItem().locator(".chip").textContent()) === "已启用",
          focus: { id: "confirm-dismiss", text: "保留配对" },
          close: async () => closeDialog(page, "dialog-devices"),
        },
      ];
      const found = [];
      for (const row of cases) {
        await row.open();
        await visible(page, "#dialog-confirm");
        const focus = await focusedControl(page, row.focus.id);
        await page.keyboard.press("Enter");
        await page.locator("#dialog-confirm").waitFor({ state: "hidden" });
        // Give a confirmed action the time to be answered and shown.
        await page.waitForTimeout(500);
        found.push({ what: row.what, focus, kept: await row.kept() });
        await row.close?.();
      }
      assert.deepEqual(
        found,
        cases.map((row) => ({ what: row.what, focus: row.focus, kept: true })),
      );
    } finally {
      await setAutoPrint(watched, true);
      for (const each of made) await watched.context.request.delete(`/api/jobs/${each.id}`);
      if (device) await watched.context.request.delete(`/api/admin/devices/${device.id}`);
    }
  });
});

test("a cancel confirmed after the job finished says so, not that it was cancelled", async (t) => {
  await step(t, "cancel finished", ["jobs", "login"], async () => {
    const watched = pages.phone;
    const { page } = watched;
    const name = "确认前已打印.pdf";
    await setAutoPrint(watched, false);
    let made = [];
    try {
      made = await uploadDirectly(watched, [{ name, mimeType: "application/pdf", buffer: makePdf(1) }]);
      await job(page, name).getByRole("button", { name: "取消" }).click();
      await visible(page, "#dialog-confirm");
      // While the dialog is open the job is printed elsewhere and finishes.
      const printed = await watched.context.request.post(`/api/jobs/${made[0].id}/print`);
      assert.ok(printed.ok(), await printed.text());
      await waitForStatus(page, name, "completed", 120_000);
      const said = await toastsFor(page, async () => {
        await page.click("#confirm-ok");
        await page.locator("#dialog-confirm").waitFor({ state: "hidden" });
      });
      const status = await job(page, name).getAttribute("data-status");
      assert.deepEqual({ said, status }, { said: ["任务已经完成，无法取消"], status: "completed" });
    } finally {
      await setAutoPrint(watched, true);
      for (const each of made) await watched.context.request.delete(`/api/jobs/${each.id}`);
    }
  });
});

test("deleting a job that the printer holds says that it may still print", async (t) => {
  await step(t, "delete at printer", ["jobs", "login"], async () => {
    const watched = pages.phone;
    const { page } = watched;
    const name = "打印机里的任务.pdf";
    // A stopped printer keeps the job in CUPS.
    execFileSync("/usr/sbin/cupsdisable", ["Test_Printer"]);
    try {
      await uploadDirectly(watched, [{ name, mimeType: "application/pdf", buffer: makePdf(1) }]);
      await waitForStatus(page, name, "submitted", 120_000);
      await job(page, name).getByRole("button", { name: "删除" }).click();
      await visible(page, "#dialog-confirm");
      const warned = /删除不会取消打印/.test(await page.textContent("#confirm-text"));
      const said = await toastsFor(page, async () => {
        await page.click("#confirm-ok");
        await job(page, name).waitFor({ state: "detached" });
      });
      assert.deepEqual({ warned, said }, { warned: true, said: ["任务已删除，但打印机可能仍会打印它"] });
    } finally {
      execFileSync("/usr/bin/cancel", ["-a", "Test_Printer"]);
      execFileSync("/usr/sbin/cupsenable", ["Test_Printer"]);
    }
  });
});

test("the installed page is offered in the share sheet; a share ends on the page's notice", async (t) => {
  await step(t, "share target", ["jobs", "login"], async () => {
    const { page } = pages.phone;
    const manifest = await (await fetch(`${server.url}/manifest.webmanifest`)).json();
    const target = manifest.share_target;
    assert.ok(target, "the manifest declares no share target");
    assert.deepEqual(
      { action: target.action, method: target.method, enctype: target.enctype, field: target.params?.files?.[0]?.name },
      { action: "/share-target", method: "POST", enctype: "multipart/form-data", field: "files" },
    );
    // Every kind the upload form takes, by its file name and by the types phones name them with.
    const accept = target.params.files[0].accept;
    const wanted = [
      ...(await page.getAttribute("#file-input", "accept")).split(","),
      "application/pdf",
      "image/jpeg",
      "image/png",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    ];
    assert.deepEqual(wanted.filter((kind) => !accept.includes(kind)), [], "kinds the share target does not take");

    // A share is a POST of the declared form, from the installed page (same-origin) or started by
    // the browser itself from the system's share sheet (Sec-Fetch-Site none).
    const boundary = "orvane-share-boundary";
    const formBody = (name) =>
      Buffer.concat([
        Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="files"; filename="${name}"\r\nContent-Type: application/pdf\r\n\r\n`),
        makePdf(1),
        Buffer.from(`\r\n--${boundary}--\r\n`),
      ]);
    const cases = [
      {
        what: "from the page's own origin",
        name: "分享自页面.pdf",
        send: (name) =>
          page.evaluate(
            ({ target, name, bytes }) => {
              const form = document.createElement("form");
              form.method = target.method;
              form.enctype = target.enctype;
              form.action = target.action;
              form.hidden = true;
              const input = document.createElement("input");
              input.type = "file";
              input.name = target.params.files[0].name;
              const files = new DataTransfer();
              files.items.add(new File([new Uint8Array(bytes)], name, { type: "application/pdf" }));
              input.files = files.files;
              form.append(input);
              document.body.append(form);
              form.submit();
            },
            { target, name, bytes: [...makePdf(1)] },
          ),
      },
      {
        what: "started by the browser",
        name: "分享自系统.pdf",
        send: async (name) => {
          await page.route(`**${target.action}`, (route) =>
            route.continue({
              method: "POST",
              postData: formBody(name),
              headers: { ...route.request().headers(), "content-type": `multipart/form-data; boundary=${boundary}` },
            }),
          );
          try {
            await page.goto(target.action);
          } finally {
            await page.unroute(`**${target.action}`);
          }
        },
      },
    ];
    const arrived = [];
    for (const row of cases) {
      await row.send(row.name);
      const noticed = await toastShown(page, "已收到 1 个分享的文件", 15_000);
      await visible(page, "#screen-dashboard");
      const listed = await job(page, row.name)
        .waitFor({ timeout: 10_000 })
        .then(() => true, () => false);
      arrived.push({ what: row.what, noticed, listed, search: new URL(page.url()).search });
    }
    assert.deepEqual(
      arrived,
      cases.map((row) => ({ what: row.what, noticed: true, listed: true, search: "" })),
    );
  });
});

// nginx in front of the server: "defaults" as nginx is most often set up (Host rewritten to the
// upstream address, no X-Forwarded-* headers); "no fetch site" drops Sec-Fetch-Site as well, as
// the server meets a browser over plain http on a LAN address, where browsers do not send it.
let proxy = null;

async function reverseProxy() {
  proxy ??= await startReverseProxy(server, { defaults: [], "no fetch site": ['proxy_set_header Sec-Fetch-Site "";'] });
  return proxy;
}

after(async () => {
  await proxy?.stop();
});

async function logInThrough(watched) {
  const { page } = watched;
  watched.expect("GET", "/api/admin/me", 401);
  watched.expect("GET", "/api/status", 401);
  await page.goto("/");
  await visible(page, "#screen-login");
  await page.fill("#login-username", USER);
  await page.fill("#login-password", PASSWORD);
  await page.click("#login-submit");
  await visible(page, "#screen-dashboard");
}

async function assertWatchedClean(watched) {
  assert.deepEqual(watched.consoleErrors, [], `${watched.label}: console errors`);
  assert.deepEqual(await watched.cspViolations(), [], `${watched.label}: security-policy violations`);
  assert.deepEqual(watched.unexpectedFailures(), [], `${watched.label}: failed requests`);
}

test("behind nginx with its defaults the page logs in, uploads, cancels and logs out", async (t) => {
  await step(t, "proxy", ["jobs", "login"], async () => {
    const { urls } = await reverseProxy();
    const watched = await WatchedPage.open(browser, { url: urls.defaults }, "phone", "administrator behind nginx (phone)");
    const { page } = watched;
    const name = "经代理上传.pdf";
    await setAutoPrint(pages.phone, false);
    try {
      await logInThrough(watched);
      // The event stream comes through as it is written, not when nginx's buffers are full.
      await page.locator("#connection.online").waitFor({ timeout: 5_000 });
      await page.setInputFiles("#file-input", [{ name, mimeType: "application/pdf", buffer: makePdf(1) }]);
      await page.click("#upload-start");
      await waitForStatus(page, name, "ready", 15_000);
      await job(page, name).getByRole("button", { name: "取消" }).click();
      await page.click("#confirm-ok");
      await waitForStatus(page, name, "cancelled", 15_000);
      await openMenuItem(watched, "menu-logout");
      await visible(page, "#screen-login");
      assert.match(await page.textContent("#login-notice"), /已退出登录/);
      await assertWatchedClean(watched);
    } finally {
      await watched.close();
      await setAutoPrint(pages.phone, true);
    }
  });
});

test("a change refused for the page it came from is said in the server's words, with the way back to the login", async (t) => {
  await step(t, "refused", ["jobs", "login"], async () => {
    const { urls } = await reverseProxy();
    for (const size of ["phone", "laptop"]) {
      const watched = await WatchedPage.open(browser, { url: urls["no fetch site"] }, size, `administrator behind nginx, no Sec-Fetch-Site (${size})`);
      const { page } = watched;
      try {
        await logInThrough(watched);
        watched.expect("POST", "/api/upload", 403);
        await page.setInputFiles("#file-input", [{ name: "被拒绝的来源.pdf", mimeType: "application/pdf", buffer: makePdf(1) }]);
        await page.click("#upload-start");
        await page.locator("#upload-list li.upload-failed", { hasText: "请求来源无效" }).waitFor();
        await visible(page, "#refused");
        assert.match(await page.textContent("#refused-text"), /^请求来源无效/);
        await checkScreen(watched, "refused");
        await page.getByRole("button", { name: "返回登录" }).click();
        await visible(page, "#screen-login");
        await assertWatchedClean(watched);
      } finally {
        await watched.close();
      }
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
