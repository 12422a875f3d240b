// How values read: job states, sizes, times and print options in Chinese.
import type { Job, JobStatus, Sides } from "./types";

export const STATUS_TEXT: Record<JobStatus, string> = {
  ready: "等待确认",
  queued: "排队中",
  converting: "处理中",
  submitted: "已送达打印机",
  printing: "打印中",
  completed: "已完成",
  failed: "失败",
  cancelled: "已取消",
};

export const SIDES_TEXT: Record<Sides, string> = {
  "one-sided": "单面",
  "two-sided-long-edge": "双面（长边翻转）",
  "two-sided-short-edge": "双面（短边翻转）",
};

export function colorText(color: boolean): string {
  return color ? "彩色" : "黑白";
}

export const FINISHED: readonly JobStatus[] = ["completed", "failed", "cancelled"];

export function isFinished(status: JobStatus): boolean {
  return FINISHED.includes(status);
}

export function fileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

const TIME = new Intl.DateTimeFormat("zh-CN", {
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

const LONG_TIME = new Intl.DateTimeFormat("zh-CN", {
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
});

function formatTime(format: Intl.DateTimeFormat, text: string | undefined): string {
  if (!text) return "";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : format.format(date);
}

export function shortTime(text: string | undefined): string {
  return formatTime(TIME, text);
}

// With seconds: the steps of one job's history often lie within a minute.
export function longTime(text: string | undefined): string {
  return formatTime(LONG_TIME, text);
}

export function jobName(job: Job): string {
  return job.displayName ?? job.originalName;
}

// The name a job's file is saved under: the job's name with the extension of what the bytes are. A
// Word document or photo that was converted comes back as its PDF, and a PDF saved as ".docx" or
// ".jpg" is refused by Word and the photo viewer.
export function deliveredName(job: Job, isPdf: boolean): string {
  const name = jobName(job);
  const extension = isPdf ? "pdf" : extensionOf(job.originalName);
  const base = UPLOAD_EXTENSIONS.includes(extensionOf(name)) ? name.slice(0, name.lastIndexOf(".")) : name;
  return extension ? `${base}.${extension}` : base;
}

export function pagesText(job: Job): string {
  const parts: string[] = [];
  if (job.pageCount !== undefined) parts.push(`${job.pageCount} 页`);
  if (job.copies > 1) parts.push(`${job.copies} 份`);
  if (job.completedPages !== undefined && job.totalPages !== undefined) {
    parts.push(`已打印 ${job.completedPages}/${job.totalPages} 页`);
  } else if (job.totalPages !== undefined && job.copies > 1) {
    parts.push(`共 ${job.totalPages} 页`);
  }
  return parts.join(" · ");
}

export function submitterText(job: Job): string {
  const by = job.submittedBy;
  if (!by) return "";
  if (by.kind === "admin") return `管理员 ${by.name}`;
  return by.name;
}

export function printerStateText(state: string, online: boolean): string {
  if (!online) return "离线";
  if (state === "idle") return "就绪";
  if (state === "printing") return "打印中";
  if (state === "stopped") return "已停止";
  return state;
}

// File names whose previews the server converts (Office documents) and those the browser can
// show itself (pictures).
const OFFICE = ["doc", "docx", "wps", "rtf", "odt", "xls", "xlsx", "xlsm", "csv", "et", "ppt", "pptx", "pps", "ppsx", "dps"];
const PICTURES = ["jpg", "jpeg", "png", "heic", "tif", "tiff", "bmp"];
export const UPLOAD_EXTENSIONS = ["pdf", ...OFFICE, ...PICTURES];

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function isOfficeDocument(name: string): boolean {
  return OFFICE.includes(extensionOf(name));
}

// Pictures a browser draws by itself (HEIC and TIFF mostly not).
export function isViewablePicture(name: string): boolean {
  return ["jpg", "jpeg", "png", "bmp"].includes(extensionOf(name));
}

// Whether a JPEG's data stops before its end marker: a file cut short in its transfer, which a
// browser still draws (the missing rows grey) but the server cannot print. False for anything that
// is not a JPEG or whose structure is not followed here: the browser and the server decide.
export function jpegCutShort(data: Uint8Array): boolean {
  if (data.length < 2 || data[0] !== 0xff || data[1] !== 0xd8) return false;
  let at = 2;
  for (;;) {
    // A marker: 0xFF (any number of them), then its code.
    if (at >= data.length) return true;
    if (data[at] !== 0xff) return false;
    while (at < data.length && data[at] === 0xff) at++;
    if (at >= data.length) return true;
    const code = data[at++];
    if (code === 0xd9) return false; // the end of the picture
    if (code === 0x01 || (code >= 0xd0 && code <= 0xd8)) continue; // markers without a length
    if (at + 2 > data.length) return true;
    const length = (data[at] << 8) | data[at + 1];
    if (length < 2) return false;
    at += length;
    if (code !== 0xda) continue;
    // After a scan's header, its coded data: up to the next marker that is not a stuffed zero or
    // a restart.
    for (;;) {
      if (at + 1 >= data.length) return true;
      if (data[at] === 0xff && data[at + 1] !== 0 && !(data[at + 1] >= 0xd0 && data[at + 1] <= 0xd7)) break;
      at++;
    }
  }
}
