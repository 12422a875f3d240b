// Modal dialogs on the native <dialog> element: it keeps the focus inside, closes on Escape and
// returns the focus to the button that opened it, or, when a redraw replaced that button while the
// dialog was open, to what stands in its place (its data-focus key). The confirmation and the
// one-line prompt run their action while the dialog stays open, so a failure is shown where the
// user is looking.
import { byId, focusByKey, focusKeyOf, messageOf, say, withBusy } from "./dom";

interface Opener {
  element: HTMLElement | null;
  key: string | undefined;
}

const openers = new Map<string, Opener>();

export function openDialog(id: string): HTMLDialogElement {
  const dialog = byId<HTMLDialogElement>(id);
  if (!dialog.open) {
    const element = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openers.set(id, { element, key: focusKeyOf(element) });
    dialog.showModal();
  }
  return dialog;
}

export function closeDialog(id: string): void {
  const dialog = byId<HTMLDialogElement>(id);
  if (dialog.open) dialog.close();
}

export function isDialogOpen(id: string): boolean {
  return byId<HTMLDialogElement>(id).open;
}

export function closeAllDialogs(): void {
  for (const dialog of document.querySelectorAll("dialog")) {
    if (dialog.open) dialog.close();
  }
}

// Every button marked data-close closes its dialog; every dialog gives the focus back on close.
export function wireDialogs(): void {
  for (const dialog of document.querySelectorAll("dialog")) {
    dialog.addEventListener("click", (event) => {
      const target = event.target as HTMLElement;
      if (target.closest("[data-close]")) dialog.close();
    });
    dialog.addEventListener("close", () => {
      const opener = openers.get(dialog.id);
      openers.delete(dialog.id);
      if (opener?.element?.isConnected) opener.element.focus();
      else if (opener?.key) focusByKey(opener.key);
    });
  }
}

interface ConfirmOptions {
  title: string;
  text: string;
  confirmLabel: string;
  // The button that closes the dialog without acting; "取消" unless that would read like the action.
  dismissLabel?: string;
  busyLabel: string;
  // A destructive action: the dialog opens on the button that keeps things as they are, so an
  // Enter pressed out of habit does not carry it out.
  danger?: boolean;
  action: () => Promise<void>;
}

let confirmAction: ConfirmOptions | null = null;

export function confirmDialog(options: ConfirmOptions): void {
  confirmAction = options;
  byId("confirm-title").textContent = options.title;
  byId("confirm-text").textContent = options.text;
  const ok = byId<HTMLButtonElement>("confirm-ok");
  ok.textContent = options.confirmLabel;
  ok.classList.toggle("button-danger", options.danger === true);
  const dismiss = byId<HTMLButtonElement>("confirm-dismiss");
  dismiss.textContent = options.dismissLabel ?? "取消";
  say(byId("confirm-message"), "");
  openDialog("dialog-confirm");
  (options.danger === true ? dismiss : ok).focus();
}

interface PromptOptions {
  title: string;
  label: string;
  value: string;
  maxLength: number;
  hint?: string;
  submitLabel: string;
  busyLabel: string;
  action: (value: string) => Promise<void>;
}

let promptAction: PromptOptions | null = null;

export function promptDialog(options: PromptOptions): void {
  promptAction = options;
  byId("prompt-title").textContent = options.title;
  byId("prompt-label").textContent = options.label;
  byId("prompt-hint").textContent = options.hint ?? "";
  const input = byId<HTMLInputElement>("prompt-input");
  input.value = options.value;
  input.maxLength = options.maxLength;
  byId("prompt-ok").textContent = options.submitLabel;
  say(byId("prompt-message"), "");
  openDialog("dialog-prompt");
  input.focus();
  input.select();
}

export function wireConfirmAndPrompt(): void {
  byId<HTMLFormElement>("confirm-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const options = confirmAction;
    if (!options) return;
    void withBusy(byId<HTMLButtonElement>("confirm-ok"), options.busyLabel, async () => {
      try {
        await options.action();
        closeDialog("dialog-confirm");
      } catch (error) {
        say(byId("confirm-message"), messageOf(error));
      }
    });
  });
  byId<HTMLFormElement>("prompt-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const options = promptAction;
    if (!options) return;
    const value = byId<HTMLInputElement>("prompt-input").value;
    void withBusy(byId<HTMLButtonElement>("prompt-ok"), options.busyLabel, async () => {
      try {
        await options.action(value);
        closeDialog("dialog-prompt");
      } catch (error) {
        say(byId("prompt-message"), messageOf(error));
      }
    });
  });
}
