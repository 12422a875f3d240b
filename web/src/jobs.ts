// The list of recent jobs with their live state and what can be done with each: see its details and
// history, open the file, rename, cancel, print or print again, and (for the administrator) delete.
// The list can be narrowed to one status.
import { requestBlob, requestEmpty, requestJson } from "./api";
import { confirmDialog, isDialogOpen, openDialog, promptDialog } from "./dialogs";
import { byId, el, focusByKey, keepingFocus, messageOf, replaceChildren, say, smallButton, toast, withBusy } from "./dom";
import {
  SIDES_TEXT,
  STATUS_TEXT,
  colorText,
  deliveredName,
  fileSize,
  isFinished,
  jobName,
  longTime,
  pagesText,
  shortTime,
  submitterText,
} from "./format";
import { printerName } from "./printers";
import { isAdmin } from "./state";
import type { Job, JobDetail, JobEvent, JobPage, JobStatus } from "./types";

const PAGE_SIZE = 20;
const MAX_SHOWN = 200;

let shown: Job[] = [];
let nextCursor: string | null = null;
let filter: JobStatus | "" = "";
let loading: Promise<void> | null = null;
let reloadAgain = false;

function listPath(limit: number, cursor?: string): string {
  const query = new URLSearchParams({ limit: String(limit) });
  if (filter) query.set("status", filter);
  if (cursor) query.set("cursor", cursor);
  return `/api/jobs?${query.toString()}`;
}

// Reloads the first pages, keeping as many jobs in view as are shown now. Calls that arrive while
// a reload runs make one more reload afterwards, so the last change is never missed.
export function reloadJobs(): Promise<void> {
  if (loading) {
    reloadAgain = true;
    return loading;
  }
  loading = (async () => {
    do {
      reloadAgain = false;
      const limit = Math.min(Math.max(shown.length, PAGE_SIZE), MAX_SHOWN);
      const wanted = filter;
      try {
        const page = await requestJson<JobPage>("GET", listPath(limit));
        // A change of the filter meanwhile asks again.
        if (wanted !== filter) {
          reloadAgain = true;
          continue;
        }
        shown = page.jobs;
        nextCursor = page.nextCursor;
        say(byId("jobs-message"), "");
        render();
      } catch (error) {
        say(byId("jobs-message"), messageOf(error));
      }
    } while (reloadAgain);
    loading = null;
  })();
  return loading;
}

// The next page; the focus moves to the first job it brought, where reading goes on.
async function loadMore(): Promise<void> {
  if (!nextCursor) return;
  const page = await requestJson<JobPage>("GET", listPath(PAGE_SIZE, nextCursor));
  const known = new Set(shown.map((job) => job.id));
  const added = page.jobs.filter((job) => !known.has(job.id));
  shown = shown.concat(added);
  nextCursor = page.nextCursor;
  render();
  if (added.length > 0) focusByKey(`job:${added[0].id}`);
  else if (nextCursor === null) focusByKey("job");
}

// Puts jobs that an upload just created at the top, before the event stream reports them.
export function addJobs(jobs: Job[]): void {
  const ids = new Set(jobs.map((job) => job.id));
  const wanted = jobs.filter((job) => !filter || job.status === filter);
  shown = [...wanted.reverse(), ...shown.filter((job) => !ids.has(job.id))];
  render();
}

export function clearJobs(): void {
  shown = [];
  nextCursor = null;
  filter = "";
  byId<HTMLSelectElement>("jobs-filter").value = "";
  byId("job-list").textContent = "";
}

function replaceJob(job: Job): void {
  const index = shown.findIndex((item) => item.id === job.id);
  if (index >= 0) shown[index] = job;
  else shown.unshift(job);
  render();
}

function actionButton(job: Job, key: string, label: string, action: (button: HTMLButtonElement) => void, extra = "") {
  return smallButton(`job:${job.id}:${key}`, label, action, extra);
}

function optionsText(job: Job): string {
  return [printerName(job.printer), job.media, SIDES_TEXT[job.sides], colorText(job.color)].join(" · ");
}

function reprintText(job: Job): string {
  if (!job.reprintOfJobId) return "";
  const original = shown.find((item) => item.id === job.reprintOfJobId);
  return original ? `再次打印自 ${shortTime(original.createdAt)} 的任务` : "再次打印自较早的任务";
}

function renderJob(job: Job): HTMLLIElement {
  const name = jobName(job);
  const facts = [pagesText(job), fileSize(job.size), submitterText(job), shortTime(job.createdAt)].filter(Boolean);
  const actions = el("div", { class: "job-actions", role: "group", "aria-label": `${name} 的操作` });
  actions.append(
    actionButton(job, "file", "打开文件", (button) => void openFile(job, button)),
    actionButton(job, "rename", "重命名", () => rename(job)),
  );
  if (job.status === "ready") actions.append(actionButton(job, "print", "打印", () => void print(job, "打印")));
  if (isFinished(job.status)) actions.append(actionButton(job, "reprint", "再次打印", () => void print(job, "再次打印")));
  if (!isFinished(job.status)) actions.append(actionButton(job, "cancel", "取消", () => cancel(job)));
  if (isAdmin()) actions.append(actionButton(job, "delete", "删除", () => remove(job), "button-danger-quiet"));
  const reprint = reprintText(job);
  return el(
    "li",
    {
      class: `job job-${job.status}`,
      "data-job-id": job.id,
      "data-status": job.status,
      "data-focus": `job:${job.id}`,
      tabindex: -1,
    },
    el(
      "div",
      { class: "job-head" },
      el(
        "button",
        {
          type: "button",
          class: "job-open",
          title: `${job.originalName}：查看详情和处理记录`,
          "data-focus": `job:${job.id}:open`,
          onclick: () => void showDetail(job),
        },
        name,
      ),
      el("span", { class: `chip chip-${job.status}` }, STATUS_TEXT[job.status]),
    ),
    el("p", { class: "job-message" }, job.statusMessage),
    el("p", { class: "job-facts job-options" }, optionsText(job)),
    reprint && el("p", { class: "job-facts job-reprint" }, reprint),
    el("p", { class: "job-facts" }, facts.join(" · ")),
    actions,
  );
}

function render(): void {
  keepingFocus(() => replaceChildren(byId("job-list"), ...shown.map(renderJob)));
  const empty = byId("jobs-empty");
  empty.hidden = shown.length > 0;
  empty.textContent = filter ? `没有“${STATUS_TEXT[filter]}”的任务。` : "还没有打印任务。";
  byId("jobs-more").hidden = nextCursor === null;
}

// --- details and history -------------------------------------------------------------------------

let detailFor = "";

function fact(term: string, value: string): Node[] {
  return value ? [el("dt", {}, term), el("dd", {}, value)] : [];
}

function fillDetail(job: Job): void {
  byId("job-title").textContent = jobName(job);
  replaceChildren(
    byId("job-facts"),
    ...fact("状态", `${STATUS_TEXT[job.status]}：${job.statusMessage}`),
    ...fact("原文件名", job.displayName ? job.originalName : ""),
    ...fact("打印机", printerName(job.printer)),
    ...fact("纸张", job.media),
    ...fact("单双面", SIDES_TEXT[job.sides]),
    ...fact("颜色", colorText(job.color)),
    ...fact("份数", String(job.copies)),
    ...fact("缩放", job.fitToPage ? "缩放以适合纸张" : "原始大小"),
    ...fact("页数", pagesText(job)),
    ...fact("文件大小", fileSize(job.size)),
    ...fact("提交者", submitterText(job)),
    ...fact("上传时间", longTime(job.createdAt)),
    ...fact("来源", reprintText(job)),
  );
}

function renderEvent(event: JobEvent): HTMLLIElement {
  const pages = event.completedPages !== undefined ? `已打印 ${event.completedPages} 页` : "";
  return el(
    "li",
    { class: "history-item" },
    el("time", { datetime: event.occurredAt }, longTime(event.occurredAt)),
    el("span", { class: `chip chip-${event.status}` }, STATUS_TEXT[event.status]),
    el("span", {}, [event.message, pages].filter(Boolean).join(" · ")),
  );
}

async function showDetail(job: Job): Promise<void> {
  detailFor = job.id;
  fillDetail(job);
  byId("job-history").textContent = "";
  byId("job-progress").hidden = false;
  say(byId("job-message"), "");
  openDialog("dialog-job");
  try {
    const detail = await requestJson<JobDetail>("GET", `/api/jobs/${job.id}`);
    if (detailFor !== job.id || !isDialogOpen("dialog-job")) return;
    fillDetail(detail.job);
    replaceChildren(byId("job-history"), ...(detail.events ?? []).map(renderEvent));
  } catch (error) {
    if (detailFor === job.id) say(byId("job-message"), messageOf(error));
  } finally {
    if (detailFor === job.id) byId("job-progress").hidden = true;
  }
}

// --- actions -------------------------------------------------------------------------------------

// Saves the job's file under a name that matches its bytes: the server sends the prepared PDF of a
// converted document under the name it was uploaded with.
async function openFile(job: Job, button: HTMLButtonElement): Promise<void> {
  await withBusy(button, "正在打开…", async () => {
    try {
      const blob = await requestBlob(`/api/jobs/${job.id}/file`);
      const head = new TextDecoder("latin1").decode(await blob.slice(0, 1024).arrayBuffer());
      const isPdf = head.includes("%PDF-");
      const file = new Blob([blob], { type: isPdf ? "application/pdf" : job.mimeType || "application/octet-stream" });
      const url = URL.createObjectURL(file);
      const link = el("a", { href: url, download: deliveredName(job, isPdf), hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      window.setTimeout(() => URL.revokeObjectURL(url), 60_000);
    } catch (error) {
      toast(messageOf(error), "error");
    }
  });
}

function rename(job: Job): void {
  promptDialog({
    title: "重命名任务",
    label: "显示名称",
    value: jobName(job),
    maxLength: 120,
    hint: `原文件名：${job.originalName}。留空则恢复原文件名。`,
    submitLabel: "保存",
    busyLabel: "正在保存…",
    action: async (value) => {
      const trimmed = value.trim();
      if ([...trimmed].length > 120 || /[\u0000-\u001f\u007f-\u009f]/.test(trimmed)) {
        throw new Error("文件名称不能超过 120 个字符或包含控制字符");
      }
      if (/<[a-zA-Z/!?]/.test(trimmed)) throw new Error("名称不能包含 HTML 标记");
      const detail = await requestJson<JobDetail>("PATCH", `/api/jobs/${job.id}`, { displayName: trimmed });
      replaceJob(detail.job);
      toast("已重命名");
    },
  });
}

async function print(job: Job, verb: string): Promise<void> {
  try {
    const detail = await requestJson<JobDetail>("POST", `/api/jobs/${job.id}/print`);
    replaceJob(detail.job);
    toast(verb === "打印" ? "已开始打印" : "已重新加入打印队列");
  } catch (error) {
    toast(messageOf(error), "error");
  }
}

function cancel(job: Job): void {
  confirmDialog({
    title: "取消打印任务",
    text: `确定取消“${jobName(job)}”吗？`,
    confirmLabel: "取消任务",
    dismissLabel: "保留任务",
    busyLabel: "正在取消…",
    danger: true,
    action: async () => {
      const detail = await requestJson<JobDetail>("POST", `/api/jobs/${job.id}/cancel`);
      replaceJob(detail.job);
      toast(...cancelOutcome(detail.job));
    },
  });
}

// What a cancel did: a job that had finished before the cancel reached the server comes back as it
// is, and the page must not claim to have stopped it.
function cancelOutcome(job: Job): [string, "ok" | "error"] {
  if (job.status === "cancelled") return ["任务已取消", "ok"];
  if (job.status === "completed") return ["任务已经完成，无法取消", "error"];
  return [`任务${STATUS_TEXT[job.status]}，无法取消`, "error"];
}

// A job that CUPS holds: deleting it removes the record and the files, not the print.
function atPrinter(job: Job): boolean {
  return job.status === "submitted" || job.status === "printing";
}

// The job as the list knows it now (the event stream may have changed it since a dialog opened).
function latest(job: Job): Job {
  return shown.find((item) => item.id === job.id) ?? job;
}

function remove(job: Job): void {
  const printerNote = atPrinter(latest(job)) ? "任务已送达打印机，删除不会取消打印；如需停止打印，请先取消任务。" : "";
  confirmDialog({
    title: "删除打印任务",
    text: `确定删除“${jobName(job)}”吗？${printerNote}任务记录和上传的文件都会被删除，无法恢复。`,
    confirmLabel: "删除",
    busyLabel: "正在删除…",
    danger: true,
    action: async () => {
      const printing = atPrinter(latest(job));
      await requestEmpty("DELETE", `/api/jobs/${job.id}`);
      shown = shown.filter((item) => item.id !== job.id);
      render();
      if (printing) toast("任务已删除，但打印机可能仍会打印它", "error");
      else toast("任务已删除");
    },
  });
}

export function wireJobs(): void {
  const select = byId<HTMLSelectElement>("jobs-filter");
  for (const [status, text] of Object.entries(STATUS_TEXT)) select.append(el("option", { value: status }, text));
  select.addEventListener("change", () => {
    filter = select.value as JobStatus | "";
    shown = [];
    nextCursor = null;
    void reloadJobs();
  });
  byId("jobs-refresh").addEventListener("click", () => void reloadJobs());
  byId("jobs-more").addEventListener("click", () => {
    loadMore().catch((error: unknown) => say(byId("jobs-message"), messageOf(error)));
  });
}
