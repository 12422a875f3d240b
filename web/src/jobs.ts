// The list of recent jobs with their live state and what can be done with each: open the file,
// rename, cancel, print or print again, and (for the administrator) delete.
import { requestEmpty, requestJson } from "./api";
import { confirmDialog, promptDialog } from "./dialogs";
import { byId, el, messageOf, replaceChildren, say, toast } from "./dom";
import { STATUS_TEXT, isFinished, jobName, pagesText, shortTime, submitterText, fileSize } from "./format";
import { isAdmin } from "./state";
import type { Job, JobDetail, JobPage } from "./types";

const PAGE_SIZE = 20;
const MAX_SHOWN = 200;

let shown: Job[] = [];
let nextCursor: string | null = null;
let loading: Promise<void> | null = null;
let reloadAgain = false;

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
      try {
        const page = await requestJson<JobPage>("GET", `/api/jobs?limit=${limit}`);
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

async function loadMore(): Promise<void> {
  if (!nextCursor) return;
  const page = await requestJson<JobPage>(
    "GET",
    `/api/jobs?limit=${PAGE_SIZE}&cursor=${encodeURIComponent(nextCursor)}`,
  );
  const known = new Set(shown.map((job) => job.id));
  shown = shown.concat(page.jobs.filter((job) => !known.has(job.id)));
  nextCursor = page.nextCursor;
  render();
}

// Puts jobs that an upload just created at the top, before the event stream reports them.
export function addJobs(jobs: Job[]): void {
  const ids = new Set(jobs.map((job) => job.id));
  shown = [...jobs.slice().reverse(), ...shown.filter((job) => !ids.has(job.id))];
  render();
}

export function clearJobs(): void {
  shown = [];
  nextCursor = null;
  byId("job-list").textContent = "";
}

function replaceJob(job: Job): void {
  const index = shown.findIndex((item) => item.id === job.id);
  if (index >= 0) shown[index] = job;
  else shown.unshift(job);
  render();
}

function actionButton(label: string, action: () => void, extra = ""): HTMLButtonElement {
  return el("button", { type: "button", class: `button button-small button-quiet ${extra}`, onclick: action }, label);
}

function renderJob(job: Job): HTMLLIElement {
  const name = jobName(job);
  const facts = [pagesText(job), fileSize(job.size), submitterText(job), shortTime(job.createdAt)].filter(Boolean);
  const actions = el("div", { class: "job-actions", role: "group", "aria-label": `${name} 的操作` });
  actions.append(
    el(
      "a",
      { class: "button button-small button-quiet", href: `/api/jobs/${job.id}/file`, target: "_blank", rel: "noopener" },
      "打开文件",
    ),
    actionButton("重命名", () => rename(job)),
  );
  if (job.status === "ready") actions.append(actionButton("打印", () => void print(job, "打印")));
  if (isFinished(job.status)) actions.append(actionButton("再次打印", () => void print(job, "再次打印")));
  if (!isFinished(job.status)) actions.append(actionButton("取消", () => cancel(job)));
  if (isAdmin()) actions.append(actionButton("删除", () => remove(job), "button-danger-quiet"));
  return el(
    "li",
    { class: `job job-${job.status}`, "data-job-id": job.id, "data-status": job.status },
    el(
      "div",
      { class: "job-head" },
      el("span", { class: "job-name", title: job.originalName }, name),
      el("span", { class: `chip chip-${job.status}` }, STATUS_TEXT[job.status]),
    ),
    el("p", { class: "job-message" }, job.statusMessage),
    el("p", { class: "job-facts" }, facts.join(" · ")),
    actions,
  );
}

function render(): void {
  const list = byId("job-list");
  // Keep the keyboard focus on the same action of the same job across a re-render.
  const active = document.activeElement;
  const activeJob = active?.closest("[data-job-id]")?.getAttribute("data-job-id");
  const activeLabel = active?.textContent;
  replaceChildren(list, ...shown.map(renderJob));
  byId("jobs-empty").hidden = shown.length > 0;
  byId("jobs-more").hidden = nextCursor === null;
  if (activeJob && list.contains(active) === false) {
    const again = [...list.querySelectorAll<HTMLElement>(`[data-job-id="${activeJob}"] .job-actions > *`)].find(
      (item) => item.textContent === activeLabel,
    );
    again?.focus();
  }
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
    busyLabel: "正在取消…",
    danger: true,
    action: async () => {
      const detail = await requestJson<JobDetail>("POST", `/api/jobs/${job.id}/cancel`);
      replaceJob(detail.job);
      toast("任务已取消");
    },
  });
}

function remove(job: Job): void {
  confirmDialog({
    title: "删除打印任务",
    text: `确定删除“${jobName(job)}”吗？任务记录和上传的文件都会被删除，无法恢复。`,
    confirmLabel: "删除",
    busyLabel: "正在删除…",
    danger: true,
    action: async () => {
      await requestEmpty("DELETE", `/api/jobs/${job.id}`);
      shown = shown.filter((item) => item.id !== job.id);
      render();
      toast("任务已删除");
    },
  });
}

export function wireJobs(): void {
  byId("jobs-refresh").addEventListener("click", () => void reloadJobs());
  byId("jobs-more").addEventListener("click", () => {
    loadMore().catch((error: unknown) => say(byId("jobs-message"), messageOf(error)));
  });
}
