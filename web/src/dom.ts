// Small DOM helpers: finding the page's elements, building new ones, messages and busy buttons.

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`missing element #${id}`);
  return element as T;
}

type Child = Node | string | null | undefined | false;
type Attributes = Record<string, string | number | boolean | null | undefined | ((event: Event) => void)>;

// Builds an element. Attributes whose value is a function become event listeners ("onclick");
// true sets a boolean attribute, false, null and undefined leave it out.
export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Attributes = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (typeof value === "function") {
      element.addEventListener(name.slice(2), value);
    } else if (value === true) {
      element.setAttribute(name, "");
    } else if (value !== false && value !== null && value !== undefined) {
      element.setAttribute(name, String(value));
    }
  }
  append(element, ...children);
  return element;
}

export function append(parent: Node, ...children: Child[]): void {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    parent.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
  }
}

export function replaceChildren(parent: Element, ...children: Child[]): void {
  parent.textContent = "";
  append(parent, ...children);
}

// The small quiet button of a list entry ("重命名", "移除", …), known to the focus by `focusKey`.
export function smallButton(
  focusKey: string,
  label: string,
  action: (button: HTMLButtonElement) => void,
  extra = "",
): HTMLButtonElement {
  const button = el("button", { type: "button", class: `button button-small button-quiet ${extra}`, "data-focus": focusKey }, label);
  button.addEventListener("click", () => action(button));
  return button;
}

// Shows a message in an element reserved for it (role="alert" or "status" in the page).
export function say(element: HTMLElement, message: string, kind: "error" | "ok" = "error"): void {
  element.textContent = message;
  element.hidden = message.length === 0;
  element.classList.toggle("message-ok", kind === "ok");
  element.classList.toggle("message-error", kind === "error");
}

// Short notices at the bottom of the screen; read out by screen readers.
export function toast(message: string, kind: "ok" | "error" = "ok"): void {
  const region = byId("toasts");
  const item = el("div", { class: `toast toast-${kind}` }, message);
  region.appendChild(item);
  window.setTimeout(() => item.remove(), kind === "error" ? 7000 : 4000);
}

// Runs an action while a button shows that work is going on; the button cannot be pressed twice.
export async function withBusy<T>(button: HTMLButtonElement, busyText: string, action: () => Promise<T>): Promise<T> {
  const label = button.textContent ?? "";
  button.disabled = true;
  button.setAttribute("aria-busy", "true");
  button.textContent = busyText;
  try {
    return await action();
  } finally {
    button.disabled = false;
    button.removeAttribute("aria-busy");
    button.textContent = label;
  }
}

// Keyboard focus across redraws. What a redraw replaces carries a data-focus key ("job:ID:cancel");
// the focus goes to the element that now has the same key, or, when that is gone, to the nearest
// one whose key is a prefix of it ("job:ID", then "job"), so it never falls back to the page's body.
export function focusKeyOf(element: Element | null): string | undefined {
  return element?.closest<HTMLElement>("[data-focus]")?.dataset.focus;
}

export function focusByKey(key: string): boolean {
  for (let rest = key; rest; rest = rest.slice(0, Math.max(0, rest.lastIndexOf(":")))) {
    const target = document.querySelector<HTMLElement>(`[data-focus="${rest}"]`);
    if (!target || target.getClientRects().length === 0) continue;
    target.focus();
    if (document.activeElement === target) return true;
  }
  return false;
}

// Runs a redraw; when it took away the element that had the focus, the focus follows its key.
export function keepingFocus(redraw: () => void): void {
  const active = document.activeElement;
  const key = focusKeyOf(active);
  redraw();
  if (key && active && !active.isConnected) focusByKey(key);
}

export function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return "操作失败，请重试";
}
