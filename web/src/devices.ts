// The device dialog: every paired device with its label and state; label, disable, enable, revoke.
import { requestEmpty, requestJson } from "./api";
import { confirmDialog, isDialogOpen, openDialog, promptDialog } from "./dialogs";
import { byId, el, keepingFocus, messageOf, replaceChildren, say, smallButton, toast } from "./dom";
import { shortTime } from "./format";
import type { Device } from "./types";

let loading: Promise<void> | null = null;
let again = false;

export function devicesVisible(): boolean {
  return isDialogOpen("dialog-devices");
}

export function reloadDevices(): Promise<void> {
  if (loading) {
    again = true;
    return loading;
  }
  loading = (async () => {
    do {
      again = false;
      try {
        const answer = await requestJson<{ devices: Device[] }>("GET", "/api/admin/devices");
        render(answer.devices);
        say(byId("devices-message"), "");
      } catch (error) {
        say(byId("devices-message"), messageOf(error));
      }
    } while (again);
    byId("devices-progress").hidden = true;
    loading = null;
  })();
  return loading;
}

function stateText(device: Device): string {
  if (device.revokedAt) return "已解除配对";
  return device.enabled ? "已启用" : "已停用";
}

function revokedText(device: Device): string {
  if (!device.revokedAt) return "";
  const by = device.revokedBy === "device" ? "由设备自行解除" : "由管理员解除";
  return `${by}于 ${shortTime(device.revokedAt)}`;
}

function render(devices: Device[]): void {
  byId("devices-empty").hidden = devices.length > 0;
  keepingFocus(() => replaceChildren(byId("device-list"), ...devices.map(renderDevice)));
}

function renderDevice(device: Device): HTMLLIElement {
  const facts = [
    device.systemName && device.systemName !== device.name ? `系统名称：${device.systemName}` : "",
    device.tokenHint ? `凭证尾号 …${device.tokenHint}` : "",
    `配对于 ${shortTime(device.createdAt)}`,
    device.lastSeenAt ? `最近使用 ${shortTime(device.lastSeenAt)}` : "尚未使用",
    device.imported ? "从旧版本迁移" : "",
    revokedText(device),
  ].filter(Boolean);
  const active = !device.revokedAt;
  const button = (key: string, label: string, action: () => void, extra = "") =>
    smallButton(`device:${device.id}:${key}`, label, action, extra);
  return el(
    "li",
    {
      class: active ? "device" : "device device-revoked",
      "data-device-id": device.id,
      "data-focus": `device:${device.id}`,
      tabindex: -1,
    },
    el(
      "div",
      { class: "device-head" },
      el("span", { class: "device-name" }, device.name),
      el("span", { class: `chip ${active && device.enabled ? "chip-completed" : "chip-cancelled"}` }, stateText(device)),
    ),
    el("p", { class: "job-facts" }, facts.join(" · ")),
    active &&
      el(
        "div",
        { class: "job-actions", role: "group", "aria-label": `${device.name} 的操作` },
        button("label", "备注", () => label(device)),
        button("toggle", device.enabled ? "停用" : "启用", () => void toggle(device)),
        button("revoke", "解除配对", () => revoke(device), "button-danger-quiet"),
      ),
  );
}

function label(device: Device): void {
  promptDialog({
    title: "设备备注",
    label: "备注名称",
    value: device.remark ?? device.name,
    maxLength: 100,
    hint: "备注会作为设备的显示名称。留空则恢复设备自己报告的名称。",
    submitLabel: "保存",
    busyLabel: "正在保存…",
    action: async (value) => {
      if (/[\u0000-\u001f\u007f-\u009f]/.test(value.trim())) throw new Error("设备备注无效");
      if (/<[a-zA-Z/!?]/.test(value)) throw new Error("备注不能包含 HTML 标记");
      await requestJson<Device>("PATCH", `/api/admin/devices/${device.id}`, { remark: value });
      await reloadDevices();
      toast("备注已保存");
    },
  });
}

async function toggle(device: Device): Promise<void> {
  try {
    await requestJson<Device>("PATCH", `/api/admin/devices/${device.id}`, { enabled: !device.enabled });
    await reloadDevices();
    toast(device.enabled ? "设备已停用" : "设备已启用");
  } catch (error) {
    say(byId("devices-message"), messageOf(error));
  }
}

function revoke(device: Device): void {
  confirmDialog({
    title: "解除配对",
    text: `确定解除“${device.name}”的配对吗？该设备将无法再使用打印服务，需要重新邀请才能再次配对。`,
    confirmLabel: "解除配对",
    dismissLabel: "保留配对",
    busyLabel: "正在解除…",
    danger: true,
    action: async () => {
      await requestEmpty("DELETE", `/api/admin/devices/${device.id}`);
      await reloadDevices();
      toast("已解除配对");
    },
  });
}

export function wireDevices(): void {
  byId("menu-devices").addEventListener("click", () => {
    byId("devices-progress").hidden = false;
    say(byId("devices-message"), "");
    openDialog("dialog-devices");
    void reloadDevices();
  });
}
