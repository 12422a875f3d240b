import "./style.css";

// Answer of GET /api/setup/status.
interface SetupStatus {
  initialized: boolean;
  setupRequired: boolean;
  apiVersion: string;
  setupCodeRequired?: boolean;
}

type ScreenName = "loading" | "setup" | "login" | "error";

const SCREENS: readonly ScreenName[] = ["loading", "setup", "login", "error"];

function show(name: ScreenName): void {
  for (const screen of SCREENS) {
    const element = document.getElementById(`screen-${screen}`);
    if (element) {
      element.hidden = screen !== name;
    }
  }
}

function isSetupStatus(value: unknown): value is SetupStatus {
  if (typeof value !== "object" || value === null) {
    return false;
  }
  const record = value as Record<string, unknown>;
  return typeof record.initialized === "boolean" && typeof record.setupRequired === "boolean";
}

async function fetchSetupStatus(): Promise<SetupStatus> {
  const response = await fetch("/api/setup/status", {
    credentials: "same-origin",
    headers: { accept: "application/json" },
  });
  if (!response.ok) {
    throw new Error(`setup status: HTTP ${response.status}`);
  }
  const body: unknown = await response.json();
  if (!isSetupStatus(body)) {
    throw new Error("setup status: unexpected answer");
  }
  return body;
}

async function start(): Promise<void> {
  show("loading");
  try {
    const status = await fetchSetupStatus();
    show(status.setupRequired ? "setup" : "login");
  } catch (error) {
    console.error(error);
    show("error");
  }
}

document.getElementById("retry")?.addEventListener("click", () => {
  void start();
});

void start();
