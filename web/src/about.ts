// The about dialog: the server's name and versions, and for the administrator the release check
// and the hand-over of an upgrade.
import { requestJson } from "./api";
import { confirmDialog, openDialog } from "./dialogs";
import { byId, messageOf, say, withBusy } from "./dom";
import { shortTime } from "./format";
import { isAdmin, serverTitle, state } from "./state";
import type { UpdateInstallAccepted, UpdateStatus } from "./types";

let latest: UpdateStatus | null = null;

function showUpdate(status: UpdateStatus): void {
  latest = status;
  byId("update-result").hidden = false;
  const summary =
    status.state === "installing"
      ? `正在升级到 ${status.latestVersion}`
      : status.updateAvailable
        ? `发现新版本 ${status.latestVersion}（发布于 ${shortTime(status.releasedAt)}）`
        : `当前版本 ${status.currentVersion} 已是最新`;
  byId("update-summary").textContent = summary;
  byId("update-text").textContent = status.message ?? "";
  const install = byId<HTMLButtonElement>("update-install");
  install.hidden = !(status.state === "available" && status.installSupported);
  install.textContent = `安装 ${status.latestVersion}`;
}

async function check(): Promise<void> {
  const progress = byId("update-progress");
  progress.hidden = false;
  progress.textContent = "正在检查更新…";
  say(byId("update-message"), "");
  try {
    showUpdate(await requestJson<UpdateStatus>("GET", "/api/admin/update"));
  } catch (error) {
    say(byId("update-message"), messageOf(error));
  } finally {
    progress.hidden = true;
  }
}

function install(): void {
  const target = latest;
  if (!target) return;
  confirmDialog({
    title: "安装更新",
    text: `将升级到 ${target.latestVersion}。升级期间打印服务会重新启动，打印历史和配对数据会保留。`,
    confirmLabel: "开始升级",
    busyLabel: "正在启动升级…",
    action: async () => {
      const accepted = await requestJson<UpdateInstallAccepted>("POST", "/api/admin/update/install", {
        targetVersion: target.latestVersion,
      });
      byId("update-install").hidden = true;
      byId("update-summary").textContent = `正在升级到 ${accepted.targetVersion}`;
      const progress = byId("update-progress");
      progress.hidden = false;
      progress.textContent = `${accepted.message}。连接恢复后页面会自动刷新状态。`;
    },
  });
}

export function wireAbout(): void {
  byId("menu-about").addEventListener("click", () => {
    const status = state.status;
    byId("about-name").textContent = serverTitle();
    byId("about-version").textContent = status?.serverVersion ?? "未知";
    byId("about-api").textContent = status?.apiVersion ?? "未知";
    byId("update-section").hidden = !isAdmin();
    openDialog("dialog-about");
  });
  const checkButton = byId<HTMLButtonElement>("update-check");
  checkButton.addEventListener("click", () => void withBusy(checkButton, "正在检查…", check));
  byId("update-install").addEventListener("click", install);
}
