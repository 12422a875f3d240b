// What the page knows about the server and the person using it, shared by the screens.
import { requestJson } from "./api";
import type { Admin, ServerStatus } from "./types";

export type Role = "admin" | "device";

export const state: {
  role: Role | null;
  admin: Admin | null;
  status: ServerStatus | null;
  // The error of the last "printer" event, while the printers cannot be listed.
  printerError: string | null;
} = { role: null, admin: null, status: null, printerError: null };

type Listener = (status: ServerStatus) => void;
const listeners: Listener[] = [];

export function onStatus(listener: Listener): void {
  listeners.push(listener);
}

export async function reloadStatus(): Promise<ServerStatus> {
  const status = await requestJson<ServerStatus>("GET", "/api/status");
  state.status = status;
  for (const listener of listeners) listener(status);
  return status;
}

export function isAdmin(): boolean {
  return state.role === "admin";
}

export function serverTitle(): string {
  const server = state.status?.server;
  return server?.displayName ?? server?.name ?? "Orvane Vivo";
}
