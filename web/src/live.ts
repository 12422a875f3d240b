// The server's event stream. "connected" refreshes everything, "heartbeat" marks the connection
// online, job changes reload the job list after 250 ms of quiet, settings and printer changes the
// status after 250 ms (a printer event's error, when the printers cannot be listed, is passed on
// first), device changes the device list after 180 ms while its dialog is open. A stream that drops
// marks the connection offline and is opened again after 3 s (or the retry time the stream named);
// a stream refused for want of a credential ends the dashboard. A stream refused with a wait
// (Retry-After: the server's streams are full) is opened again only once that wait has passed, and
// the page says why it waits; retrying sooner would only be refused again and keep the server busy.
// A stream that the server ends to make room ("stream-ended": a newer one of this browser or app
// took its place, or the server's streams are full) is not opened again by itself, or the tabs of
// one browser would take it from each other in turn: the page says that its live updates are paused
// and resumes them when the tab is shown again or the user asks for fresh data.
//
// The stream is read through fetch rather than EventSource, which hides a refusal's status and
// headers from the page.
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
// The longest wait a refusal is taken at its word for: a stray header never leaves the page without
// live updates for long.
const LONGEST_WAIT_MS = 10 * 60_000;

type Mark = "online" | "offline" | "paused" | "waiting" | null;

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

// The wait a Retry-After value asks for, in milliseconds: whole seconds or an HTTP date; none when
// the header is absent or unreadable.
function retryAfterMs(value: string | null): number | null {
  if (value === null) return null;
  const text = value.trim();
  if (/^\d+$/.test(text)) return Number(text) * 1000;
  const at = Date.parse(text);
  return Number.isNaN(at) ? null : at - Date.now();
}

// Why the page waits before it opens its stream again, with the wait in seconds.
function waitingNote(status: number, waitMs: number): string {
  const why = status === 503 ? "服务器的实时连接已满" : "服务器暂时不能提供实时更新";
  return `${why}，${Math.round(waitMs / 1000)} 秒后重新连接`;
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

// Reads server-sent events out of the text of a stream, chunk by chunk: the "event", "data" and
// "retry" fields; an empty line ends an event.
class EventReader {
  retryMs: number | null = null;
  private pending = "";
  private name = "";
  private data: string[] = [];

  constructor(private readonly dispatch: (name: string, data: string) => void) {}

  push(chunk: string): void {
    this.pending += chunk;
    let end: number;
    while ((end = this.pending.indexOf("\n")) >= 0) {
      const line = this.pending.slice(0, end).replace(/\r$/, "");
      this.pending = this.pending.slice(end + 1);
      this.line(line);
    }
  }

  private line(line: string): void {
    if (line === "") {
      if (this.data.length > 0) this.dispatch(this.name || "message", this.data.join("\n"));
      this.name = "";
      this.data = [];
      return;
    }
    if (line.startsWith(":")) return;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? "" : line.slice(colon + 1).replace(/^ /, "");
    if (field === "event") this.name = value;
    else if (field === "data") this.data.push(value);
    else if (field === "retry" && /^\d+$/.test(value)) this.retryMs = Number(value);
  }
}

export class LiveUpdates {
  private stream: AbortController | null = null;
  private retryTimer: number | undefined;
  private stopped = true;
  private paused = false;
  // Whether the user was told already that the page waits (once per run of refusals).
  private waitAnnounced = false;

  constructor(private readonly handlers: LiveHandlers) {}

  start(): void {
    this.stopped = false;
    this.paused = false;
    this.waitAnnounced = false;
    this.open();
  }

  stop(): void {
    this.stopped = true;
    this.paused = false;
    window.clearTimeout(this.retryTimer);
    this.stream?.abort();
    this.stream = null;
    this.mark(null);
  }

  // Opens the stream again after the server ended it to make room (the tab is shown again, or the
  // user asked for fresh data). A page that waits for the time a refusal named goes on waiting.
  resume(): void {
    if (this.stopped || !this.paused) return;
    this.paused = false;
    this.open();
  }

  private open(): void {
    window.clearTimeout(this.retryTimer);
    this.stream?.abort();
    const stream = new AbortController();
    this.stream = stream;
    void this.read(stream);
  }

  // Whether `stream` is still the one the page wants.
  private current(stream: AbortController): boolean {
    return !this.stopped && this.stream === stream && !stream.signal.aborted;
  }

  private async read(stream: AbortController): Promise<void> {
    const handlers = this.eventHandlers();
    const events = new EventReader((name, data) => {
      if (this.current(stream)) handlers[name]?.(data);
    });
    try {
      const answer = await fetch("/api/events", {
        headers: { accept: "text/event-stream" },
        cache: "no-store",
        signal: stream.signal,
      });
      if (!this.current(stream)) return;
      if (!answer.ok || answer.body === null) {
        void answer.body?.cancel().catch(() => {});
        this.refused(answer);
        return;
      }
      const reader = answer.body.pipeThrough(new TextDecoderStream()).getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done || !this.current(stream)) break;
        events.push(value);
      }
    } catch {
      // The connection failed or was cut: as a stream that ended.
    }
    if (this.current(stream)) this.retryLater(events.retryMs ?? RETRY_MS);
  }

  private eventHandlers(): Record<string, (data: string) => void> {
    const jobs = debounce(this.handlers.reloadJobs, 250);
    const status = debounce(this.handlers.reloadStatus, 250);
    const devices = debounce(() => {
      if (this.handlers.devicesVisible()) this.handlers.reloadDevices();
    }, 180);
    return {
      connected: () => {
        this.waitAnnounced = false;
        this.mark("online");
        this.handlers.refreshAll();
      },
      heartbeat: () => this.mark("online"),
      job: jobs,
      "job-deleted": jobs,
      settings: status,
      printer: (data) => {
        this.handlers.printerError(printerErrorOf(data));
        status();
      },
      device: () => {
        if (this.handlers.devicesVisible()) devices();
      },
      "stream-ended": (data) => this.pause(reasonOf(data)),
    };
  }

  // The server answered the stream with an error status.
  private refused(answer: Response): void {
    this.stream = null;
    if (answer.status === 401 && !this.stopped) {
      this.handlers.credentialLost();
      return;
    }
    const wait = retryAfterMs(answer.headers.get("retry-after"));
    if (wait === null) {
      this.retryLater(RETRY_MS);
      return;
    }
    const waitMs = Math.min(Math.max(wait, RETRY_MS), LONGEST_WAIT_MS);
    const note = waitingNote(answer.status, waitMs);
    this.mark("waiting", note);
    if (!this.waitAnnounced && document.visibilityState === "visible") toast(note);
    this.waitAnnounced = true;
    this.schedule(waitMs);
  }

  private retryLater(delayMs: number): void {
    this.stream = null;
    this.mark("offline");
    this.schedule(delayMs);
  }

  private schedule(delayMs: number): void {
    window.clearTimeout(this.retryTimer);
    this.retryTimer = window.setTimeout(() => {
      if (!this.stopped && !this.paused) this.open();
    }, delayMs);
  }

  private pause(reason: string): void {
    this.stream?.abort();
    this.stream = null;
    this.paused = true;
    window.clearTimeout(this.retryTimer);
    this.mark("paused", PAUSED_NOTES[reason]);
    if (document.visibilityState === "visible") toast("实时更新已暂停，点「刷新」恢复");
  }

  private mark(state: Mark, note = ""): void {
    const element = byId("connection");
    element.classList.toggle("online", state === "online");
    element.classList.toggle("offline", state === "offline");
    element.classList.toggle("paused", state === "paused");
    element.classList.toggle("waiting", state === "waiting");
    element.textContent =
      state === null ? "" : { online: "在线", offline: "连接中断", paused: "已暂停", waiting: "稍后重连" }[state];
    element.title = note;
  }
}
