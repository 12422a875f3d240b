// Start of the page: find out whether the server needs its first-run setup, who is calling (the
// administrator's session or a paired browser), and show the matching screen.
import "./style.css";
import { wireAbout } from "./about";
import { wireAccountForms } from "./account";
import { onCredentialLost, onOriginRefused, probe, requestJson } from "./api";
import { devicesVisible, reloadDevices, wireDevices } from "./devices";
import { closeAllDialogs, wireConfirmAndPrompt, wireDialogs } from "./dialogs";
import { byId, messageOf, say, toast } from "./dom";
import { wireInvite } from "./invite";
import { clearJobs, reloadJobs, wireJobs } from "./jobs";
import { LiveUpdates } from "./live";
import { currentScreen, showError, showScreen } from "./screens";
import { applyStatusToSettings, wireSettings } from "./settings";
import { onStatus, reloadStatus, serverTitle, state, type Role } from "./state";
import type { Admin, AdminSession, ServerStatus, SetupStatus } from "./types";
import { applyStatusToUpload, resetUpload, wireUpload } from "./upload";

let firstStatus = true;
// The server version the page was loaded against: after an upgrade the page reloads itself, so
// that its script matches the new server.
let loadedVersion: string | undefined;

const ALREADY_SET_UP = "管理员已经初始化，请登录。";

const live = new LiveUpdates({
  refreshAll: () => {
    void refreshStatus();
    void reloadJobs();
    if (state.role === "admin" && devicesVisible()) void reloadDevices();
  },
  reloadJobs: () => void reloadJobs(),
  reloadStatus: () => void refreshStatus(),
  reloadDevices: () => void reloadDevices(),
  printerError: (error) => (state.printerError = error),
  devicesVisible,
  credentialLost: () => credentialLost(),
});

async function refreshStatus(): Promise<void> {
  try {
    await reloadStatus();
  } catch (error) {
    toast(messageOf(error), "error");
  }
}

onStatus((status: ServerStatus) => {
  loadedVersion ??= status.serverVersion;
  if (status.serverVersion && status.serverVersion !== loadedVersion) {
    toast(`打印服务已更新到 ${status.serverVersion}，正在刷新页面…`);
    window.setTimeout(() => window.location.reload(), 1500);
    return;
  }
  byId("bar-title").textContent = serverTitle();
  applyStatusToUpload(status, !firstStatus);
  applyStatusToSettings(status);
  firstStatus = false;
});

async function enterDashboard(role: Role, admin: Admin | null): Promise<void> {
  state.role = role;
  state.admin = admin;
  document.body.classList.toggle("role-admin", role === "admin");
  document.body.classList.toggle("role-device", role === "device");
  byId("refused").hidden = true;
  firstStatus = true;
  resetUpload();
  clearJobs();
  try {
    await reloadStatus();
  } catch (error) {
    if (state.role === role) showError(messageOf(error));
    return;
  }
  showScreen("dashboard");
  void reloadJobs();
  live.start();
}

function leaveDashboard(notice: string): void {
  live.stop();
  closeAllDialogs();
  closeMenu();
  state.role = null;
  state.admin = null;
  state.status = null;
  state.printerError = null;
  clearJobs();
  resetUpload();
  document.body.classList.remove("role-admin", "role-device");
  byId("refused").hidden = true;
  byId("bar-title").textContent = "Orvane Vivo";
  const element = byId("login-notice");
  element.textContent = notice;
  element.hidden = notice.length === 0;
  say(byId("login-message"), "");
  showScreen("login");
}

// A change refused for the page it came from: every other change would be refused as well, so the
// page says so in the server's words and offers the way back to the login instead of buttons that
// do nothing. The refusal was also said where it happened; a dialog would hide the way out.
function originRefused(message: string): void {
  if (currentScreen() !== "dashboard") return;
  closeAllDialogs();
  closeMenu();
  byId("refused-text").textContent =
    `${message}：打印服务没有接受此页面的操作。请返回登录；如果仍然如此，请直接用打印服务的地址打开此页面。`;
  const notice = byId("refused");
  notice.hidden = false;
  notice.scrollIntoView({ block: "nearest" });
}

let losing = false;
function credentialLost(): void {
  if (losing || state.role === null) return;
  losing = true;
  const notice =
    state.role === "device"
      ? "此浏览器的配对已失效或已被停用。请让管理员重新邀请配对，或以管理员身份登录。"
      : "登录已失效，请重新登录。";
  leaveDashboard(notice);
  losing = false;
}

// Messages that the server's redirects leave in the address: "?paired=1" after a browser pairing,
// "?shared=N" after files came through the share sheet.
function readArrivalNotice(): string {
  const params = new URLSearchParams(window.location.search);
  let notice = "";
  if (params.get("paired") === "1") notice = "此浏览器已完成配对。";
  const shared = params.get("shared");
  if (shared && /^\d+$/.test(shared)) notice = `已收到 ${shared} 个分享的文件，正在处理。`;
  if (params.has("paired") || params.has("shared")) {
    window.history.replaceState(null, "", window.location.pathname);
  }
  return notice;
}

async function start(): Promise<void> {
  showScreen("loading");
  const notice = readArrivalNotice();
  let setup: SetupStatus;
  try {
    setup = await requestJson<SetupStatus>("GET", "/api/setup/status");
  } catch (error) {
    showError(messageOf(error));
    return;
  }
  if (setup.setupRequired) {
    showScreen("setup");
    byId("setup-code").focus();
    return;
  }
  // The administrator's session first; a browser without one may be a paired device.
  try {
    const admin = await requestJson<Admin>("GET", "/api/admin/me");
    await enterDashboard("admin", admin);
  } catch (error) {
    const status = await probe("/api/status");
    if (status === 200) {
      await enterDashboard("device", null);
    } else if (status === 401) {
      leaveDashboard("");
    } else {
      showError(messageOf(error));
      return;
    }
  }
  if (notice) toast(notice);
}

async function recheckSetup(): Promise<void> {
  try {
    const setup = await requestJson<SetupStatus>("GET", "/api/setup/status");
    if (!setup.setupRequired && currentScreen() === "setup") leaveDashboard(ALREADY_SET_UP);
  } catch {
    // The form stays; submitting it says what is wrong.
  }
}

function closeMenu(): void {
  byId("menu").classList.remove("open");
  byId("menu-toggle").setAttribute("aria-expanded", "false");
}

function wireMenu(): void {
  const toggle = byId("menu-toggle");
  toggle.addEventListener("click", () => {
    const open = !byId("menu").classList.contains("open");
    byId("menu").classList.toggle("open", open);
    toggle.setAttribute("aria-expanded", String(open));
    if (open) byId("menu-list").querySelector<HTMLButtonElement>("li:not([hidden]) button")?.focus();
  });
  // Once the collapsed menu closes, the item that was chosen is hidden: a dialog it opens gives the
  // focus back to the menu's button. In the capture phase, so the focus is there before the item's
  // own handler opens the dialog, which notes where the focus was.
  byId("menu-list").addEventListener(
    "click",
    (event) => {
      if (!(event.target as HTMLElement).closest("button")) return;
      if (toggle.getClientRects().length > 0) toggle.focus();
      closeMenu();
    },
    { capture: true },
  );
  // A tap or click anywhere else closes it (pointerdown: iOS sends no click for a tap on plain text).
  document.addEventListener("pointerdown", (event) => {
    if (byId("menu").classList.contains("open") && !byId("menu").contains(event.target as Node)) closeMenu();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && byId("menu").classList.contains("open")) {
      closeMenu();
      toggle.focus();
    }
  });
}

function wire(): void {
  wireDialogs();
  wireConfirmAndPrompt();
  wireMenu();
  wireAccountForms(
    (session: AdminSession) => void enterDashboard("admin", session.admin),
    (notice: string) => leaveDashboard(notice),
    () => leaveDashboard(ALREADY_SET_UP),
  );
  wireUpload();
  wireJobs();
  wireSettings();
  wireDevices();
  wireInvite();
  wireAbout();
  byId("retry").addEventListener("click", () => void start());
  // Fresh data asked for: live updates that the server paused come back too.
  byId("jobs-refresh").addEventListener("click", () => live.resume());
  onCredentialLost(credentialLost);
  onOriginRefused(originRefused);
  byId("refused-login").addEventListener("click", () => leaveDashboard(""));
  // A page restored from the back-forward cache or shown again after a long sleep asks anew (and
  // takes up its live updates if the server paused them); a setup form left open while the setup
  // was done elsewhere gives way to the login.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") return;
    live.resume();
    if (currentScreen() === "dashboard") void refreshStatus();
    if (currentScreen() === "setup") void recheckSetup();
  });
}

wire();
void start();
