// Uploading: files from the picker, the camera or a drop anywhere on the dashboard, the print
// options of the upload, one request per file with its own progress bar (a running one can be
// stopped), and the preview of a document or picture before it is printed (an Office document
// whose preview was confirmed is uploaded together with the PDF the user saw).
import { postForm, requestJson } from "./api";
import { closeDialog, isDialogOpen, openDialog } from "./dialogs";
import { byId, el, focusByKey, keepingFocus, messageOf, replaceChildren, say, smallButton, toast } from "./dom";
import { SIDES_TEXT, UPLOAD_EXTENSIONS, extensionOf, fileSize, isOfficeDocument, isViewablePicture, jpegCutShort } from "./format";
import { addJobs } from "./jobs";
import { mediaChoices, noPrinterText } from "./printers";
import { currentScreen } from "./screens";
import { state } from "./state";
import type { Capabilities, ServerStatus, Sides, UploadResult } from "./types";

const MAX_FILES = 20;

type ItemState = "waiting" | "uploading" | "done" | "failed";

interface Item {
  id: number;
  file: File;
  state: ItemState;
  progress: number;
  message: string;
  // The PDF the server made for the preview; it is printed only once the user confirmed it.
  preview: Blob | null;
  confirmed: boolean;
  stop: AbortController | null;
}

let items: Item[] = [];
let nextId = 1;
let uploading = false;
let capabilitiesFor = "";

function limitMb(): number {
  return state.status?.config.maxUploadMb ?? 100;
}

function addFiles(files: Iterable<File>): void {
  const problems: string[] = [];
  for (const file of files) {
    if (items.filter((item) => item.state !== "done").length >= MAX_FILES) {
      problems.push("每次最多上传 20 个文件");
      break;
    }
    if (!UPLOAD_EXTENSIONS.includes(extensionOf(file.name))) {
      problems.push(`不支持的文件格式：${file.name}`);
      continue;
    }
    if (file.size === 0) {
      problems.push(`文件为空：${file.name}`);
      continue;
    }
    if (file.size > limitMb() * 1024 * 1024) {
      problems.push(`${file.name}：文件超过 ${limitMb()} MB 限制`);
      continue;
    }
    items.push({ id: nextId++, file, state: "waiting", progress: 0, message: "", preview: null, confirmed: false, stop: null });
  }
  say(byId("upload-message"), problems.join("；"));
  render();
}

// All bytes sent: the server is storing the file and making the job; stopping now could no longer
// keep the job from being made.
function sent(item: Item): boolean {
  return item.state === "uploading" && item.progress >= 100;
}

function stateText(item: Item): string {
  if (item.state === "uploading") return sent(item) ? "已发送，正在处理…" : `正在上传 ${item.progress}%`;
  if (item.state === "done") return "已上传";
  if (item.state === "failed") return item.message;
  return item.preview && item.confirmed ? "已确认预览，等待上传" : "等待上传";
}

function itemButton(item: Item, key: string, label: string, action: () => void): HTMLButtonElement {
  return smallButton(`upload:${item.id}:${key}`, label, action);
}

function renderItem(item: Item): HTMLLIElement {
  const name = item.file.name;
  const canPreview = item.state === "waiting" && (isOfficeDocument(name) || isViewablePicture(name));
  // A failed upload shows its reason, not a bar that looks finished.
  const progress =
    item.state !== "failed" && el("progress", { max: 100, value: item.progress, "aria-label": `${name} 上传进度` });
  return el(
    "li",
    { class: `upload-item upload-${item.state}`, "data-upload-id": item.id, "data-focus": `upload:${item.id}`, tabindex: -1 },
    el("div", { class: "upload-head" }, el("span", { class: "file-name" }, name), el("span", { class: "hint" }, fileSize(item.file.size))),
    progress,
    el("p", { class: item.state === "failed" ? "upload-state message-error" : "upload-state" }, stateText(item)),
    el(
      "div",
      { class: "upload-actions" },
      canPreview && itemButton(item, "preview", "预览", () => void preview(item)),
      item.state === "uploading"
        ? itemButton(item, "stop", "取消上传", () => drop(item))
        : itemButton(item, "remove", "移除", () => drop(item)),
    ),
  );
}

function render(): void {
  keepingFocus(() => replaceChildren(byId("upload-list"), ...items.map(renderItem)));
  const waiting = items.some((item) => item.state === "waiting" || item.state === "failed");
  byId<HTMLButtonElement>("upload-start").disabled = uploading || !waiting;
  byId<HTMLButtonElement>("upload-clear").disabled = uploading || items.length === 0;
}

// Updates one item's bar and text without rebuilding the list (progress events come often).
function paintProgress(item: Item): void {
  const row = byId("upload-list").querySelector(`[data-upload-id="${item.id}"]`);
  const bar = row?.querySelector("progress");
  const text = row?.querySelector(".upload-state");
  const stop = row?.querySelector<HTMLElement>(`[data-focus="upload:${item.id}:stop"]`);
  if (bar) bar.value = item.progress;
  if (text) text.textContent = stateText(item);
  if (stop && sent(item) && !stop.hidden) {
    const focused = document.activeElement === stop;
    stop.hidden = true;
    if (focused) focusByKey(`upload:${item.id}`);
  }
}

// Removes a file from the list; one that is being sent is stopped first.
function drop(item: Item): void {
  item.stop?.abort();
  items = items.filter((other) => other !== item);
  render();
}

function optionFields(form: FormData): void {
  form.append("printer", byId<HTMLSelectElement>("opt-printer").value);
  form.append("media", byId<HTMLSelectElement>("opt-media").value);
  form.append("sides", byId<HTMLSelectElement>("opt-sides").value);
  form.append("color", byId<HTMLSelectElement>("opt-color").value);
  form.append("fitToPage", byId<HTMLInputElement>("opt-fit").checked ? "true" : "false");
  form.append("copies", byId<HTMLInputElement>("opt-copies").value.trim());
}

function optionsProblem(): string {
  const copies = Number(byId<HTMLInputElement>("opt-copies").value);
  if (!Number.isInteger(copies) || copies < 1 || copies > 20) return "打印份数必须在 1 到 20 之间";
  if (!byId<HTMLSelectElement>("opt-printer").value) return "没有可用的打印机";
  return "";
}

type Outcome = "done" | "failed" | "stopped";

async function uploadOne(item: Item): Promise<Outcome> {
  const prepared = item.preview !== null && item.confirmed;
  const form = new FormData();
  form.append("files", item.file, item.file.name);
  if (prepared && item.preview) form.append("preparedFiles", item.preview, "0.pdf");
  optionFields(form);
  item.state = "uploading";
  item.progress = 0;
  item.stop = new AbortController();
  render();
  try {
    const result = await postForm<UploadResult>(prepared ? "/api/upload-prepared" : "/api/upload", form, {
      signal: item.stop.signal,
      onProgress: (sent, total) => {
        item.progress = Math.min(100, Math.round((sent / total) * 100));
        paintProgress(item);
      },
    });
    item.state = "done";
    item.progress = 100;
    addJobs(result.jobs);
    return "done";
  } catch (error) {
    if (item.stop.signal.aborted) return "stopped";
    item.state = "failed";
    item.progress = 0;
    item.message = messageOf(error);
    return "failed";
  } finally {
    item.stop = null;
    render();
  }
}

async function uploadAll(only?: Item): Promise<void> {
  const problem = optionsProblem();
  say(byId("upload-message"), problem);
  if (problem || uploading) return;
  uploading = true;
  render();
  let done = 0;
  let failed = 0;
  try {
    const todo = only ? [only] : items.filter((item) => item.state === "waiting" || item.state === "failed");
    for (const item of todo) {
      // A file removed while the others were sent is skipped.
      if (!items.includes(item)) continue;
      const outcome = await uploadOne(item);
      if (outcome === "done") done++;
      else if (outcome === "failed") failed++;
    }
  } finally {
    uploading = false;
    render();
  }
  if (done > 0) toast(failed > 0 ? `已上传 ${done} 个文件，${failed} 个失败` : `已上传 ${done} 个文件`);
  else if (failed > 0) toast("上传失败", "error");
}

// --- preview -------------------------------------------------------------------------------------

let previewItem: Item | null = null;
let previewUrl = "";

function countPdfPages(bytes: ArrayBuffer): number {
  const text = new TextDecoder("latin1").decode(bytes);
  return text.match(/\/Type\s*\/Page(?![A-Za-z])/g)?.length ?? 0;
}

function setPreviewUrl(url: string): void {
  if (previewUrl) URL.revokeObjectURL(previewUrl);
  previewUrl = url;
}

async function preview(item: Item): Promise<void> {
  previewItem = item;
  const body = byId("preview-body");
  const progress = byId("preview-progress");
  const confirm = byId<HTMLButtonElement>("preview-confirm");
  byId("preview-name").textContent = item.file.name;
  say(byId("preview-message"), "");
  body.textContent = "";
  confirm.disabled = true;
  openDialog("dialog-preview");

  if (isViewablePicture(item.file.name)) {
    void previewPicture(item);
    return;
  }

  // A preview made earlier is shown again as it is.
  let pdf = item.preview;
  if (!pdf) {
    progress.hidden = false;
    progress.textContent = "正在上传文档…";
    const form = new FormData();
    form.append("file", item.file, item.file.name);
    try {
      pdf = await postForm<Blob>("/api/preview", form, {
        responseType: "blob",
        onProgress: (sent, total) => {
          progress.textContent =
            sent < total ? `正在上传文档 ${Math.round((sent / total) * 100)}%` : "正在转换为 PDF，请稍候…";
        },
      });
    } catch (error) {
      progress.hidden = true;
      say(byId("preview-message"), messageOf(error));
      return;
    }
    if (previewItem !== item || !isDialogOpen("dialog-preview")) return;
    item.preview = pdf;
  }
  const pages = countPdfPages(await pdf.arrayBuffer());
  setPreviewUrl(URL.createObjectURL(pdf));
  progress.hidden = true;
  body.append(
    el("p", {}, pages > 0 ? `预览已生成，共 ${pages} 页。` : "预览已生成。"),
    el("a", { class: "button button-quiet", href: previewUrl, target: "_blank", rel: "noopener" }, "查看预览 PDF"),
    el("p", { class: "hint" }, "确认后将按这份 PDF 打印，与预览完全一致。"),
  );
  confirm.disabled = false;
  render();
}

// The server's reason for a JPEG cut short, as its job would fail with it.
const PICTURE_CUT_SHORT = "无法打印这张图片：图片数据不完整，文件可能只有前面一部分。";

// A picture the browser draws itself. One it cannot draw (damaged, or not what its name says) shows
// why, and cannot be confirmed; so does a JPEG cut short, which the browser would draw but the
// server cannot print.
async function previewPicture(item: Item): Promise<void> {
  const body = byId("preview-body");
  const confirm = byId<HTMLButtonElement>("preview-confirm");
  byId("preview-progress").hidden = true;
  const bytes = new Uint8Array(await item.file.arrayBuffer().catch(() => new ArrayBuffer(0)));
  if (previewItem !== item || !isDialogOpen("dialog-preview")) return;
  if (jpegCutShort(bytes)) {
    say(byId("preview-message"), PICTURE_CUT_SHORT);
    return;
  }
  setPreviewUrl(URL.createObjectURL(item.file));
  const picture = el("img", { class: "preview-picture", src: previewUrl, alt: `${item.file.name} 的预览` });
  picture.addEventListener("load", () => {
    if (previewItem !== item) return;
    confirm.disabled = false;
    confirm.focus();
  });
  picture.addEventListener("error", () => {
    if (previewItem !== item) return;
    picture.remove();
    say(byId("preview-message"), "无法显示这张图片：文件可能已损坏，或者不是它的扩展名所说的格式。");
  });
  body.append(picture);
}

// --- print options -------------------------------------------------------------------------------

function fillSelect(select: HTMLSelectElement, options: [string, string][], selected: string): void {
  replaceChildren(select, ...options.map(([value, label]) => el("option", { value, selected: value === selected }, label)));
  if (options.some(([value]) => value === selected)) select.value = selected;
}

export function printerOptions(status: ServerStatus): [string, string][] {
  const details = status.printerDetails ?? [];
  if (details.length > 0) return details.map((printer) => [printer.name, printer.displayName ?? printer.name]);
  return status.printers.map((name) => [name, name]);
}

export function sidesOptions(): [string, string][] {
  return (Object.keys(SIDES_TEXT) as Sides[]).map((sides) => [sides, SIDES_TEXT[sides]]);
}

async function loadMediaFor(printer: string, fallback: Capabilities | null, current: string): Promise<void> {
  let capabilities = fallback;
  if (!capabilities && printer) {
    try {
      const answer = await requestJson<{ capabilities: Capabilities }>(
        "GET",
        `/api/printers/${encodeURIComponent(printer)}/capabilities`,
      );
      capabilities = answer.capabilities;
    } catch {
      capabilities = {};
    }
  }
  capabilitiesFor = printer;
  fillSelect(byId("opt-media"), mediaChoices(capabilities ?? {}, current), current);
}

// Fills the options from the server's configuration; a choice the user made stays while its
// value still exists.
export function applyStatusToUpload(status: ServerStatus, keepChoices: boolean): void {
  const config = status.config;
  const printers = printerOptions(status);
  const printerSelect = byId<HTMLSelectElement>("opt-printer");
  const wanted = keepChoices && printerSelect.value ? printerSelect.value : config.printer;
  const printer = printers.some(([name]) => name === wanted) ? wanted : (printers[0]?.[0] ?? "");
  fillSelect(printerSelect, printers, printer);
  const media = keepChoices && byId<HTMLSelectElement>("opt-media").value ? byId<HTMLSelectElement>("opt-media").value : config.media;
  void loadMediaFor(printer, printer === config.printer ? status.capabilities : null, media);
  if (!keepChoices) {
    fillSelect(byId("opt-sides"), sidesOptions(), config.sides);
    byId<HTMLSelectElement>("opt-color").value = String(config.color);
    byId<HTMLInputElement>("opt-copies").value = String(config.copies);
    byId<HTMLInputElement>("opt-fit").checked = config.fitToPage;
  }
  byId("upload-start").textContent = config.autoPrint ? "上传并打印" : "上传";
  byId("upload-autoprint").hidden = config.autoPrint;
  const notice = byId("printer-notice");
  notice.textContent = noPrinterText(status);
  notice.hidden = notice.textContent === "";
}

export function resetUpload(): void {
  items = [];
  render();
}

export function wireUpload(): void {
  const picker = byId<HTMLInputElement>("file-input");
  picker.accept = UPLOAD_EXTENSIONS.map((extension) => `.${extension}`).join(",");
  for (const input of [picker, byId<HTMLInputElement>("camera-input")]) {
    input.addEventListener("change", () => {
      if (input.files) addFiles(input.files);
      input.value = "";
    });
  }
  // Files dropped anywhere on the dashboard are taken, not just on the zone, and never replace the
  // page; the zone lights up while files are dragged over the window.
  const zone = byId("drop-zone");
  const takesFiles = (event: DragEvent) =>
    currentScreen() === "dashboard" && (event.dataTransfer?.types ?? []).includes("Files");
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    const taking = takesFiles(event);
    if (event.dataTransfer) event.dataTransfer.dropEffect = taking ? "copy" : "none";
    zone.classList.toggle("dragging", taking);
  });
  document.addEventListener("dragleave", (event) => {
    if (event.relatedTarget === null) zone.classList.remove("dragging");
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    zone.classList.remove("dragging");
    if (!takesFiles(event) || !event.dataTransfer?.files.length) return;
    addFiles(event.dataTransfer.files);
    byId("upload-list").scrollIntoView({ block: "nearest" });
  });

  byId("upload-start").addEventListener("click", () => void uploadAll());
  byId("upload-clear").addEventListener("click", () => {
    items = items.filter((item) => item.state === "uploading");
    say(byId("upload-message"), "");
    render();
  });
  byId("opt-printer").addEventListener("change", () => {
    const printer = byId<HTMLSelectElement>("opt-printer").value;
    const status = state.status;
    if (printer === capabilitiesFor || !status) return;
    void loadMediaFor(printer, printer === status.config.printer ? status.capabilities : null, byId<HTMLSelectElement>("opt-media").value);
  });
  byId("preview-confirm").addEventListener("click", () => {
    const item = previewItem;
    if (!item) return;
    item.confirmed = true;
    closeDialog("dialog-preview");
    void uploadAll(item);
  });
  byId("dialog-preview").addEventListener("close", () => {
    previewItem = null;
    setPreviewUrl("");
  });
}
