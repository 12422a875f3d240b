// The administrator's print settings and the server's connection addresses.
import { requestJson } from "./api";
import { byId, el, messageOf, replaceChildren, say, toast, withBusy } from "./dom";
import { mediaChoices, noPrinterText, printerLine } from "./printers";
import { reloadStatus, state } from "./state";
import { printerOptions, sidesOptions } from "./upload";
import type { Capabilities, ConfigView, ServerStatus, SettingsPatch, Sides } from "./types";

// True while the administrator has changed the form without saving: a status reload (from an event)
// then leaves the fields alone.
let dirty = false;

function input(id: string): HTMLInputElement {
  return byId<HTMLInputElement>(id);
}

function select(id: string): HTMLSelectElement {
  return byId<HTMLSelectElement>(id);
}

function fillSelect(target: HTMLSelectElement, options: [string, string][], selected: string): void {
  replaceChildren(target, ...options.map(([value, label]) => el("option", { value, selected: value === selected }, label)));
  target.value = selected;
}

async function capabilitiesOf(printer: string, status: ServerStatus): Promise<Capabilities> {
  if (printer === status.config.printer) return status.capabilities;
  try {
    const answer = await requestJson<{ capabilities: Capabilities }>(
      "GET",
      `/api/printers/${encodeURIComponent(printer)}/capabilities`,
    );
    return answer.capabilities;
  } catch {
    return {};
  }
}

function showPrinterState(status: ServerStatus, printer: string): void {
  const details = status.printerDetails ?? [];
  const found = details.find((item) => item.name === printer);
  byId("set-printer-state").textContent = noPrinterText(status) || printerLine(found);
  input("set-printer-name").value = found?.displayName ?? "";
}

function fillForm(status: ServerStatus): void {
  const config: ConfigView = status.config;
  const printers = printerOptions(status);
  // A stored printer that CUPS no longer lists stays visible, so saving does not change it unasked.
  if (config.printer && !printers.some(([name]) => name === config.printer)) {
    printers.unshift([config.printer, `${config.printer}（未找到）`]);
  }
  fillSelect(select("set-printer"), printers, config.printer);
  showPrinterState(status, config.printer);
  fillSelect(select("set-media"), mediaChoices(status.capabilities, config.media), config.media);
  fillSelect(select("set-sides"), sidesOptions(), config.sides);
  select("set-color").value = String(config.color);
  input("set-copies").value = String(config.copies);
  input("set-fit").checked = config.fitToPage;
  input("set-autoprint").checked = config.autoPrint;
  input("set-max-upload").value = String(config.maxUploadMb);
  input("set-public-url").value = config.publicUrl;
  input("set-wps").value = config.wpsCliPath ?? "";
  input("set-server-name").value = status.server?.displayName ?? "";
  dirty = false;
}

function renderAddresses(urls: string[]): void {
  const list = byId("address-list");
  replaceChildren(
    list,
    ...urls.map((url, index) => {
      const id = `address-${index}`;
      const field = el("input", { id, class: "address", value: url, readonly: true, "aria-label": `连接地址 ${index + 1}` });
      const copy = el("button", { type: "button", class: "button button-small button-quiet" }, "复制");
      copy.addEventListener("click", () => void copyText(field, copy));
      return el("li", {}, field, copy);
    }),
  );
  if (urls.length === 0) list.append(el("li", { class: "empty" }, "没有找到可用的地址。"));
}

// Copies a field's text; where the clipboard is not offered (plain http on a LAN address) the
// text is selected so the user can copy it by hand.
export async function copyText(field: HTMLInputElement | HTMLTextAreaElement, button: HTMLButtonElement): Promise<void> {
  field.focus();
  field.select();
  try {
    await navigator.clipboard.writeText(field.value);
    const label = button.dataset.label ?? button.textContent ?? "";
    button.dataset.label = label;
    button.textContent = "已复制";
    window.setTimeout(() => (button.textContent = label), 1500);
  } catch {
    toast("请长按或使用 Ctrl+C 复制已选中的文字");
  }
}

export function applyStatusToSettings(status: ServerStatus): void {
  renderAddresses(status.urls);
  if (state.role !== "admin") return;
  if (dirty) {
    say(byId("settings-message"), "设置已在别处更改；保存将覆盖那些更改，刷新页面可查看最新设置。");
    return;
  }
  fillForm(status);
}

function collect(): SettingsPatch | string {
  const copies = Number(input("set-copies").value);
  const maxUploadMb = Number(input("set-max-upload").value);
  if (!Number.isInteger(copies) || copies < 1 || copies > 20) return "打印份数必须在 1 到 20 之间";
  if (!Number.isInteger(maxUploadMb) || maxUploadMb < 1 || maxUploadMb > 1024) return "上传限制必须在 1 到 1024 MB 之间";
  const wps = input("set-wps").value.trim();
  if (wps && !wps.startsWith("/")) return "WPS CLI 路径必须是绝对路径";
  const printer = select("set-printer").value;
  const texts = [input("set-public-url").value, wps, input("set-server-name").value, input("set-printer-name").value];
  if (texts.some((text) => /<[a-zA-Z/!?]/.test(text))) return "设置内容不能包含 HTML 标记";
  return {
    printer,
    media: select("set-media").value,
    sides: select("set-sides").value as Sides,
    fitToPage: input("set-fit").checked,
    color: select("set-color").value === "true",
    copies,
    autoPrint: input("set-autoprint").checked,
    publicUrl: input("set-public-url").value.trim(),
    maxUploadMb,
    wpsCliPath: wps,
    serverDisplayName: input("set-server-name").value.trim(),
    printerDisplayNames: { [printer]: input("set-printer-name").value.trim() },
  };
}

export function wireSettings(): void {
  const form = byId<HTMLFormElement>("settings-form");
  form.addEventListener("input", () => {
    dirty = true;
  });
  select("set-printer").addEventListener("change", () => {
    const status = state.status;
    if (!status) return;
    const printer = select("set-printer").value;
    showPrinterState(status, printer);
    void capabilitiesOf(printer, status).then((capabilities) => {
      fillSelect(select("set-media"), mediaChoices(capabilities, select("set-media").value), select("set-media").value);
    });
  });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const message = byId("settings-message");
    const patch = collect();
    if (typeof patch === "string") {
      say(message, patch);
      return;
    }
    say(message, "");
    void withBusy(byId<HTMLButtonElement>("settings-save"), "正在保存…", async () => {
      try {
        await requestJson<{ config: ConfigView }>("PATCH", "/api/settings", patch);
        dirty = false;
        await reloadStatus();
        say(message, "设置已保存。", "ok");
      } catch (error) {
        say(message, messageOf(error));
      }
    });
  });
}
