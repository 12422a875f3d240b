// Which screen is showing. One screen at a time; the menu and the connection mark belong to the
// dashboard.
import { byId } from "./dom";

export type ScreenName = "loading" | "error" | "setup" | "login" | "dashboard";

const SCREENS: readonly ScreenName[] = ["loading", "error", "setup", "login", "dashboard"];

const TITLES: Record<ScreenName, string> = {
  loading: "Orvane Vivo 打印",
  error: "无法连接 · Orvane Vivo",
  setup: "首次设置 · Orvane Vivo",
  login: "登录 · Orvane Vivo",
  dashboard: "打印 · Orvane Vivo",
};

let current: ScreenName = "loading";

export function currentScreen(): ScreenName {
  return current;
}

export function showScreen(name: ScreenName): void {
  const changed = name !== current;
  current = name;
  for (const screen of SCREENS) byId(`screen-${screen}`).hidden = screen !== name;
  byId("menu").hidden = name !== "dashboard";
  byId("connection").hidden = name !== "dashboard";
  document.title = TITLES[name];
  if (changed && name !== "loading") {
    // Screen readers and keyboard users start at the top of the new screen.
    byId("main").focus({ preventScroll: true });
    window.scrollTo(0, 0);
  }
}

export function showError(text: string): void {
  byId("error-text").textContent = text;
  showScreen("error");
}
