// The server's event stream. "connected" refreshes everything, "heartbeat" marks the connection
// online, job changes reload the job list after 250 ms of quiet, settings and printer changes the
// status after 250 ms (a printer event's error, when the printers cannot be listed, is passed on
// first), device changes the device list after 180 ms while its dialog is open. An error
// marks the connection offline; the browser reconnects by itself, and when the stream was refused
// the page asks the server whether the credential still holds.
import { probe } from "./api";
import { byId } from "./dom";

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

  constructor(private readonly handlers: LiveHandlers) {}

  start(): void {
    this.stopped = false;
    this.open();
  }

  stop(): void {
    this.stopped = true;
    window.clearTimeout(this.retryTimer);
    this.source?.close();
    this.source = null;
    this.mark(null);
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
      this.mark(true);
      this.handlers.refreshAll();
    });
    source.addEventListener("heartbeat", () => this.mark(true));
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
    source.addEventListener("error", () => {
      if (this.stopped || source !== this.source) return;
      this.mark(false);
      if (source.readyState === EventSource.CLOSED) void this.recover();
    });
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
      if (!this.stopped) this.open();
    }, RETRY_MS);
  }

  private mark(online: boolean | null): void {
    const element = byId("connection");
    element.classList.toggle("online", online === true);
    element.classList.toggle("offline", online === false);
    element.textContent = online === null ? "" : online ? "在线" : "连接中断";
  }
}
