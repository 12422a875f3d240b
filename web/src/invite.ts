// The invitation dialog: a pairing QR code for the app to scan and a pairing link, each a fresh
// invitation, for the first of the server's addresses (or this page's own origin).
import { requestBlob, requestJson } from "./api";
import { isDialogOpen, openDialog } from "./dialogs";
import { byId, messageOf, say } from "./dom";
import { copyText } from "./settings";
import { state } from "./state";
import type { PairingLink } from "./types";

let qrUrl = "";
let expiresAt = 0;
let countdown: number | undefined;
let generation = 0;

function serverUrl(): string {
  return state.status?.urls[0] ?? window.location.origin;
}

function showExpiry(): void {
  const left = Math.max(0, Math.round((expiresAt - Date.now()) / 1000));
  const text = left > 0 ? `邀请将在 ${Math.floor(left / 60)} 分 ${left % 60} 秒后失效。` : "邀请已失效，请重新生成。";
  byId("invite-expiry").textContent = text;
  if (left === 0 || !isDialogOpen("dialog-invite")) window.clearInterval(countdown);
}

async function createInvitation(): Promise<void> {
  const run = ++generation;
  const image = byId<HTMLImageElement>("invite-qr");
  const link = byId<HTMLTextAreaElement>("invite-link");
  const progress = byId("invite-progress");
  const renew = byId<HTMLButtonElement>("invite-renew");
  progress.hidden = false;
  progress.textContent = "正在生成邀请…";
  say(byId("invite-message"), "");
  image.hidden = true;
  link.value = "";
  renew.disabled = true;
  const address = serverUrl();
  try {
    const [pairing, picture] = await Promise.all([
      requestJson<PairingLink>("POST", "/api/invitations", { serverUrl: address }),
      requestBlob(`/api/pairing-qr?serverUrl=${encodeURIComponent(address)}`),
    ]);
    if (run !== generation) return;
    if (qrUrl) URL.revokeObjectURL(qrUrl);
    qrUrl = URL.createObjectURL(picture);
    image.src = qrUrl;
    image.hidden = false;
    link.value = pairing.link;
    expiresAt = Date.now() + pairing.expiresInSeconds * 1000;
    window.clearInterval(countdown);
    showExpiry();
    countdown = window.setInterval(showExpiry, 1000);
    progress.hidden = true;
  } catch (error) {
    if (run !== generation) return;
    progress.hidden = true;
    say(byId("invite-message"), messageOf(error));
  } finally {
    if (run === generation) renew.disabled = false;
  }
}

export function wireInvite(): void {
  byId("menu-invite").addEventListener("click", () => {
    openDialog("dialog-invite");
    void createInvitation();
  });
  byId("invite-renew").addEventListener("click", () => void createInvitation());
  byId<HTMLButtonElement>("invite-copy").addEventListener("click", (event) => {
    void copyText(byId<HTMLTextAreaElement>("invite-link"), event.currentTarget as HTMLButtonElement);
  });
  byId("dialog-invite").addEventListener("close", () => {
    generation++;
    window.clearInterval(countdown);
  });
}
