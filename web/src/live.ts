// The server's event stream. "connected" refreshes everything, "heartbeat" marks the connection
// online, job changes reload the job list after 250 ms of quiet, settings and printer changes the
// status after 250 ms (a printer event's error, when the printers cannot be listed, is passed on
// first), device changes the device list after 180 ms while its dialog is open. An error
// marks the connection offline; the browser reconnects by itself, and when the stream was refused
// the page asks the server whether the credential still holds. A stream that the server ends to
// make room ("stream-ended": a newer one of this browser or app took its place, or the server's
// streams are full) is not opened again by itself, or the tabs of one browser would take it from
// each other in turn: the page says that its live updates are paused and resumes them when the tab
// is shown again or the user asks for fresh data.
import { probe } from "./api";
import { byId, toast } from "./dom";

export interface LiveHandlers {
  refreshAll: () => void;
  reloadJobs: () => void;
  reloadStatus: () => void;
  reloadDevices: () => void;
  printerError: (error: string | null) => void;
  devicesVisible: () => boolean;
  credentialLost: () => void;
}

const RETRY_MS = 3000;

type Mark = "online" | "offline" | "paused" | null;

const PAUSED_NOTES: Record<string, string> = {
  replaced: "此浏览器打开的页面较多，此页的实时更新已暂停；回到此页或点「刷新」时恢复",
  busy: "服务器的实时连接已满，此页的实时更新已暂停；回到此页或点「刷新」时恢复",
};

function reasonOf(data: string): string {
  try {
    const reason = (JSON.parse(data) as { reason?: unknown }).reason;
    return typeof reason === "string" && reason in PAUSED_NOTES ? reason : "busy";
  } catch {
    return "busy";
  }
}

function debounce(action: () => void, quietMs: number): () => void {
  let timer: number | undefined;
  return () => {
    window.clearTimeout(timer);
    timer = window.setTimeout(action, quietMs);
  };
}

function printerErrorOf(data: string): string | null {
  try {
    const error = (JSON.parse(data) as { error?: unknown }).error;
    return typeof error === "string" && error.length > 0 ? error : null;
  } catch {
    return null;
  }
}

export class LiveUpdates {
  private source: EventSource | null = null;
  private retryTimer: number | undefined;
  private stopped = true;
  private paused = false;

  constructor(private readonly handlers: LiveHandlers) {}

  start(): void {
    this.stopped = false;
    this.paused = false;
    this.open();
  }

  stop(): void {
    this.stopped = true;
    this.paused = false;
    window.clearTimeout(this.retryTimer);
    this.source?.close();
    this.source = null;
    this.mark(null);
  }

  // Opens the stream again after the server ended it to make room (the tab is shown again, or the
  // user asked for fresh data).
  resume(): void {
    if (this.stopped || !this.paused) return;
    this.paused = false;
    this.open();
  }

  private open(): void {
    this.source?.close();
    const source = new EventSource("/api/events", { withCredentials: true });
    this.source = source;
    const jobs = debounce(this.handlers.reloadJobs, 250);
    const status = debounce(this.handlers.reloadStatus, 250);
    const devices = debounce(() => {
      if (this.handlers.devicesVisible()) this.handlers.reloadDevices();
    }, 180);
    source.addEventListener("connected", () => {
      this.mark("online");
      this.handlers.refreshAll();
    });
    source.addEventListener("heartbeat", () => this.mark("online"));
    source.addEventListener("job", jobs);
    source.addEventListener("job-deleted", jobs);
    source.addEventListener("settings", status);
    source.addEventListener("printer", (event) => {
      this.handlers.printerError(printerErrorOf((event as MessageEvent<string>).data));
      status();
    });
    source.addEventListener("device", () => {
      if (this.handlers.devicesVisible()) devices();
    });
    source.addEventListener("stream-ended", (event) => {
      if (this.stopped || source !== this.source) return;
      this.pause(reasonOf((event as MessageEvent<string>).data));
    });
    source.addEventListener("error", () => {
      if (this.stopped || source !== this.source) return;
      this.mark("offline");
      if (source.readyState === EventSource.CLOSED) void this.recover();
    });
  }

  private pause(reason: string): void {
    this.source?.close();
    this.source = null;
    this.paused = true;
    window.clearTimeout(this.retryTimer);
    this.mark("paused", PAUSED_NOTES[reason]);
    if (document.visibilityState === "visible") toast("实时更新已暂停，点「刷新」恢复");
  }

  // The browser gives up on a stream that was answered with an error status: find out why.
  private async recover(): Promise<void> {
    const status = await probe("/api/status");
    if (this.stopped) return;
    if (status === 401) {
      this.handlers.credentialLost();
      return;
    }
    window.clearTimeout(this.retryTimer);
    this.retryTimer = window.setTimeout(() => {
      if (!this.stopped && !this.paused) this.open();
    }, RETRY_MS);
  }

  private mark(state: Mark, note = ""): void {
    const element = byId("connection");
    element.classList.toggle("online", state === "online");
    element.classList.toggle("offline", state === "offline");
    element.classList.toggle("paused", state === "paused");
    element.textContent =
      state === null ? "" : { online: "在线", offline: "连接中断", paused: "已暂停" }[state];
    element.title = note;
  }
}
