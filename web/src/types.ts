// The JSON forms the server sends and accepts. Optional members are left out by the server when
// absent, so they are optional here too.

export type JobStatus =
  | "ready"
  | "queued"
  | "converting"
  | "printing"
  | "submitted"
  | "completed"
  | "failed"
  | "cancelled";

export type Sides = "one-sided" | "two-sided-long-edge" | "two-sided-short-edge";

export interface Submitter {
  kind: "device" | "admin" | "unknown";
  id?: string;
  name: string;
}

export interface Job {
  id: string;
  originalName: string;
  displayName?: string;
  size: number;
  mimeType: string;
  status: JobStatus;
  statusMessage: string;
  printer: string;
  copies: number;
  pageCount?: number;
  totalPages?: number;
  completedPages?: number;
  sides: Sides;
  media: string;
  fitToPage: boolean;
  color: boolean;
  requestId: string | null;
  submittedBy?: Submitter;
  reprintOfJobId?: string;
  createdAt: string;
  updatedAt: string;
}

export interface JobEvent {
  status: JobStatus;
  message: string;
  completedPages?: number;
  occurredAt: string;
}

export interface JobDetail {
  job: Job;
  events?: JobEvent[];
}

export interface JobPage {
  jobs: Job[];
  nextCursor: string | null;
}

export interface UploadResult {
  jobs: Job[];
}

export interface ConfigView {
  printer: string;
  media: string;
  sides: Sides;
  fitToPage: boolean;
  color: boolean;
  copies: number;
  autoPrint: boolean;
  publicUrl: string;
  maxUploadMb: number;
  wpsCliPath?: string;
}

export interface CapabilityChoice {
  value: string;
  selected: boolean;
}

export type Capabilities = Record<string, CapabilityChoice[]>;

export interface Printer {
  name: string;
  displayName?: string;
  isDefault: boolean;
  online: boolean;
  state: string;
  stateMessage?: string;
}

export interface ServerStatus {
  serverVersion?: string;
  apiVersion?: string;
  config: ConfigView;
  printers: string[];
  capabilities: Capabilities;
  urls: string[];
  secure: boolean;
  jobs: Job[];
  server?: { name: string; displayName?: string };
  printerDetails?: Printer[] | null;
}

export interface SetupStatus {
  initialized: boolean;
  setupRequired: boolean;
  apiVersion: string;
  setupCodeRequired?: boolean;
}

export interface Admin {
  id: string;
  username: string;
  createdAt: string;
  lastLoginAt?: string;
}

export interface AdminSession {
  admin: Admin;
  expiresAt: string;
}

export interface Device {
  id: string;
  name: string;
  systemName?: string;
  remark?: string;
  enabled: boolean;
  imported: boolean;
  tokenHint?: string;
  createdAt: string;
  lastSeenAt?: string;
  revokedAt?: string;
  revokedBy?: string;
}

export interface PairingLink {
  link: string;
  expiresAt: string;
  expiresInSeconds: number;
}

export interface UpdateStatus {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  installSupported: boolean;
  state: "current" | "available" | "installing";
  releasedAt: string;
  message?: string;
}

export interface UpdateInstallAccepted {
  accepted: boolean;
  targetVersion: string;
  message: string;
}

export interface SettingsPatch {
  printer?: string;
  media?: string;
  sides?: Sides;
  fitToPage?: boolean;
  color?: boolean;
  copies?: number;
  autoPrint?: boolean;
  publicUrl?: string;
  maxUploadMb?: number;
  wpsCliPath?: string;
  serverDisplayName?: string;
  printerDisplayNames?: Record<string, string>;
}
