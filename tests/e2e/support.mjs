// What the browser tests share: the real server as a child process, a small release-manifest host,
// Chromium, and watchers that collect console errors, security-policy violations and failed
// requests of every page, with screenshots and accessibility scans.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

export const OUTPUT_DIR = process.env.E2E_OUTPUT_DIR ?? join(tmpdir(), "orvane-e2e-screenshots");

export const SIZES = {
  phone: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
  laptop: { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 },
};

async function freePort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// Serves one release manifest over http on loopback, as the release service would.
export async function startManifestHost(manifest) {
  const host = createHttpServer((request, response) => {
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify(manifest));
  });
  await new Promise((resolve) => host.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${host.address().port}/manifest.json`,
    close: () => new Promise((resolve) => host.close(resolve)),
  };
}

// The edge server, started as a user starts it, on 127.0.0.1 and a free port with its own data
// folder. Its console output is kept: the setup code is read from it, and an operation that is not
// built yet names itself there.
export class ServerProcess {
  // `openFiles`: a limit of open files for the server (soft and hard, so that it cannot raise it),
  // which makes its room for connections and event streams small.
  async start(extraEnv = {}, { openFiles } = {}) {
    const binary = process.env.ORVANE_SERVER_BINARY;
    if (!binary) throw new Error("ORVANE_SERVER_BINARY is not set");
    this.dir = mkdtempSync(join(tmpdir(), "orvane-e2e-"));
    this.port = await freePort();
    this.url = `http://127.0.0.1:${this.port}`;
    this.setupCode = String(10_000_000 + Math.floor(Math.random() * 89_999_999));
    this.output = "";
    const [program, args] = openFiles ? ["/usr/bin/prlimit", [`--nofile=${openFiles}:${openFiles}`, binary]] : [binary, []];
    this.child = spawn(program, args, {
      env: {
        ...process.env,
        ORVANE_DATA_DIR: join(this.dir, "data"),
        ORVANE_HOST: "127.0.0.1",
        ORVANE_PORT: String(this.port),
        ORVANE_SETUP_CODE: this.setupCode,
        NO_COLOR: "1",
        ...extraEnv,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child.stdout.on("data", (chunk) => (this.output += chunk));
    this.child.stderr.on("data", (chunk) => (this.output += chunk));
    const deadline = Date.now() + 30_000;
    for (;;) {
      if (this.child.exitCode !== null) throw new Error(`server ended at start:\n${this.output}`);
      try {
        const answer = await fetch(`${this.url}/`);
        if (answer.ok) break;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error(`server did not answer:\n${this.output}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  // The setup code as the console shows it to whoever starts the server.
  consoleSetupCode() {
    return /初始化验证码[：:]\s*(\S+)/.exec(this.output)?.[1] ?? null;
  }

  // Whether an operation answered "not built yet" since the given output position.
  sawPendingOperation(since = 0) {
    return this.output.slice(since).includes("这个功能尚未提供");
  }

  async stop() {
    if (this.child) await stopChild(this.child);
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }
}

// Ends a child process: SIGTERM, then SIGKILL when it has not ended within 10 s. A child that
// ignores both is left behind after another 5 s rather than holding the tests for ever.
async function stopChild(child) {
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  const exit = (ms) =>
    new Promise((resolve) => {
      if (ended()) return resolve(true);
      const timer = setTimeout(() => resolve(false), ms);
      child.once("exit", () => {
        clearTimeout(timer);
        resolve(true);
      });
    });
  if (ended()) return;
  child.kill("SIGTERM");
  if (await exit(10_000)) return;
  child.kill("SIGKILL");
  await exit(5_000);
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
}

// nginx as a reverse proxy in front of the server: one site per entry of `sites`, each on a free
// port of 127.0.0.1 with the given directives in its location. No directive is nginx as most set
// it up: the Host header rewritten to the upstream address, no X-Forwarded-* headers, HTTP/1.0 to
// the server.
export async function startReverseProxy(server, sites) {
  const dir = mkdtempSync(join(tmpdir(), "orvane-e2e-nginx-"));
  // Its workers may run as another user (nginx started by root).
  chmodSync(dir, 0o755);
  const urls = {};
  let blocks = "";
  for (const [name, directives] of Object.entries(sites)) {
    const port = await freePort();
    urls[name] = `http://127.0.0.1:${port}`;
    const inside = directives.map((line) => `      ${line}\n`).join("");
    blocks += `  server {\n    listen 127.0.0.1:${port};\n    location / {\n      proxy_pass ${server.url};\n${inside}    }\n  }\n`;
  }
  const temp = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((kind) => `  ${kind}_temp_path ${dir}/${kind};\n`);
  writeFileSync(
    join(dir, "nginx.conf"),
    `daemon off;\nmaster_process on;\nworker_processes 1;\npid ${dir}/nginx.pid;\nerror_log ${dir}/error.log warn;\n` +
      `events { worker_connections 256; }\nhttp {\n  access_log off;\n${temp.join("")}${blocks}}\n`,
  );
  let output = "";
  const errorLog = join(dir, "error.log");
  const child = spawn("/usr/sbin/nginx", ["-e", errorLog, "-p", dir, "-c", join(dir, "nginx.conf")], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const said = () => {
    try {
      return output + readFileSync(errorLog, "utf8");
    } catch {
      return output;
    }
  };
  const stop = async () => {
    await stopChild(child);
    rmSync(dir, { recursive: true, force: true });
  };
  const deadline = Date.now() + 10_000;
  for (const url of Object.values(urls)) {
    for (;;) {
      if (child.exitCode !== null) {
        const log = said();
        await stop();
        throw new Error(`nginx ended at start:\n${log}`);
      }
      const answer = await fetch(`${url}/healthz`).catch(() => null);
      if (answer?.ok) break;
      if (Date.now() > deadline) {
        const log = said();
        await stop();
        throw new Error(`nginx did not pass requests on:\n${log}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  return { urls, stop };
}

// One browser context at one size with everything that goes wrong in it recorded.
export class WatchedPage {
  static async open(browser, server, size, label) {
    const context = await browser.newContext({ ...SIZES[size], locale: "zh-CN", baseURL: server.url });
    // Both run outside the page's security policy: the recorder of violations and the scanner.
    await context.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener("securitypolicyviolation", (event) => {
        window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
      });
    });
    await context.addInitScript({ content: AXE_SOURCE });
    const page = await context.newPage();
    return new WatchedPage(context, page, size, label);
  }

  constructor(context, page, size, label) {
    this.context = context;
    this.page = page;
    this.size = size;
    this.label = label;
    this.consoleErrors = [];
    this.failures = [];
    // Answers that this page expects to fail: [method, path pattern, status].
    this.expected = [];
    page.on("console", (message) => {
      if (message.type() !== "error") return;
      const text = message.text();
      // Failed answers are judged below, one by one, against what the page expects.
      if (/Failed to load resource: the server responded with a status of \d{3}/.test(text)) return;
      if (/Failed to load resource: net::/.test(text)) return;
      this.consoleErrors.push(text);
    });
    page.on("pageerror", (error) => this.consoleErrors.push(`page error: ${error.message}`));
    page.on("response", (response) => {
      if (response.status() < 400) return;
      const url = new URL(response.url());
      this.failures.push({ method: response.request().method(), path: url.pathname, status: response.status() });
    });
    page.on("requestfailed", (request) => {
      const url = new URL(request.url());
      const error = request.failure()?.errorText ?? "";
      // The event stream ends whenever the page navigates, closes or its credential goes (its
      // refusals are judged as answers above).
      if (url.pathname === "/api/events") return;
      // A request cut short because the test navigated the page is no failure of the page.
      if (error === "net::ERR_ABORTED") return;
      this.failures.push({ method: request.method(), path: url.pathname, status: error });
    });
  }

  expect(method, path, status) {
    this.expected.push([method, path, status]);
  }

  // From now on the page's credential is gone: every 401 is what it should get.
  expectCredentialLoss() {
    this.expect("*", /.*/, 401);
  }

  unexpectedFailures() {
    return this.failures.filter(
      (failure) =>
        !this.expected.some(
          ([method, path, status]) =>
            (method === "*" || method === failure.method) &&
            (path instanceof RegExp ? path.test(failure.path) : path === failure.path) &&
            status === failure.status,
        ),
    );
  }

  async cspViolations() {
    return this.page.evaluate(() => window.__cspViolations ?? []).catch(() => []);
  }

  async screenshot(name) {
    mkdirSync(OUTPUT_DIR, { recursive: true });
    await this.page.screenshot({ path: join(OUTPUT_DIR, `${this.size}-${name}.png`) });
  }

  // axe-core's findings of serious or critical impact.
  async seriousAccessibilityFindings() {
    const violations = await this.page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ["violations"] });
      return result.violations.map((violation) => ({
        id: violation.id,
        impact: violation.impact,
        help: violation.help,
        nodes: violation.nodes.slice(0, 5).map((node) => node.target.join(" ")),
      }));
    });
    return violations.filter((violation) => violation.impact === "serious" || violation.impact === "critical");
  }

  async close() {
    await this.context.close();
  }
}

// Decodes the QR code of a PNG with zbarimg; gives the text it carries.
export function decodeQr(png) {
  const dir = mkdtempSync(join(tmpdir(), "orvane-qr-"));
  try {
    const file = join(dir, "code.png");
    writeFileSync(file, png);
    return execFileSync("zbarimg", ["--raw", "-q", file], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
