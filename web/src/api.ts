// Calls of the JSON API. Every failure becomes an ApiError whose message is what the user reads:
// the server's own Chinese sentence when it sent one, else a sentence made from the status.

// Refusals that every later request of this page would meet as well: "credential-lost", the bare
// 401 the server gives when no credential names a caller; "foreign-origin", the 403 of a change that
// the server would not take as coming from one of its own pages (behind a proxy that hides where
// the page was loaded from, say).
export type Refusal = "credential-lost" | "foreign-origin";

export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly refusal?: Refusal,
  ) {
    super(message);
  }
}

// The server's words for a change refused for the page it came from.
export const FOREIGN_ORIGIN = "请求来源无效";

// Called whenever a request meets a bare 401: the session ended or the pairing was revoked.
let credentialLostHandler: () => void = () => {};
export function onCredentialLost(handler: () => void): void {
  credentialLostHandler = handler;
}

// Called whenever a change is refused for the page it came from, with the server's words.
let originRefusedHandler: (message: string) => void = () => {};
export function onOriginRefused(handler: (message: string) => void): void {
  originRefusedHandler = handler;
}

function reportRefusal(error: ApiError): void {
  if (error.refusal === "credential-lost") credentialLostHandler();
  if (error.refusal === "foreign-origin") originRefusedHandler(error.message);
}

const FIELD_NAMES: Record<string, string> = {
  username: "用户名",
  password: "密码",
  setup_code: "初始化验证码",
  current_password: "当前密码",
  new_password: "新密码",
  display_name: "名称",
  name: "名称",
  remark: "备注",
  copies: "打印份数",
  max_upload_mb: "上传限制",
  public_url: "外部访问地址",
  wps_cli_path: "WPS 命令行路径",
  server_display_name: "服务显示名称",
  printer_display_names: "打印机显示名称",
  printer: "打印机",
  media: "纸张",
  server_url: "服务地址",
  target_version: "目标版本",
  limit: "数量",
};

const RULE_TEXTS: Record<string, string> = {
  length: "长度不符合要求",
  range: "超出允许范围",
  regex: "格式不正确",
  "xss detected": "不能包含 HTML 标记",
};

// The request rules answer with a plain text such as
// "body.display_name: Validation error: length [...]"; say the same in the user's words.
export function describeRuleFailure(text: string): string {
  const parts: string[] = [];
  const pattern = /(?:^|[\],\s])(?:body\.)?([a-z_]+): Validation error: (length|range|regex|xss detected)/g;
  for (const match of text.matchAll(pattern)) {
    const field = FIELD_NAMES[match[1]] ?? match[1];
    const rule = RULE_TEXTS[match[2]];
    const sentence = `${field}${rule}`;
    if (!parts.includes(sentence)) parts.push(sentence);
  }
  return parts.length > 0 ? parts.join("；") : "提交的内容不符合要求";
}

function statusText(status: number): string {
  if (status === 401) return "登录已失效，请重新登录";
  if (status === 403) return "没有权限执行此操作";
  if (status === 404) return "找不到请求的内容";
  if (status === 413) return "内容超过服务器允许的大小";
  if (status === 415 || status === 422) return "请求格式无效";
  if (status >= 500) return "服务器错误";
  return "请求失败";
}

// Turns a failed answer into an ApiError. `body` is the answer's text, `type` its content type.
export function errorFromAnswer(status: number, type: string | null, body: string): ApiError {
  if (status === 401 && body.length === 0) {
    return new ApiError(status, statusText(status), "credential-lost");
  }
  if (type?.includes("json")) {
    try {
      const parsed: unknown = JSON.parse(body);
      if (typeof parsed === "object" && parsed !== null) {
        const error = (parsed as { error?: unknown }).error;
        if (typeof error === "string" && error.length > 0) {
          return new ApiError(status, error, status === 403 && error === FOREIGN_ORIGIN ? "foreign-origin" : undefined);
        }
      }
    } catch {
      // fall through to the status text
    }
  }
  if (status === 400 && body.includes("Validation error")) {
    return new ApiError(status, describeRuleFailure(body));
  }
  // A few refusals are plain Chinese text (the pairing page's "配对码无效").
  if (type?.startsWith("text/plain") && /[\u4e00-\u9fff]/.test(body) && body.length < 200) {
    return new ApiError(status, body.trim());
  }
  return new ApiError(status, statusText(status));
}

const NETWORK_ERROR = "无法连接打印服务，请检查网络后重试";

async function send(method: string, path: string, body?: unknown): Promise<Response> {
  const headers: Record<string, string> = { accept: "application/json" };
  const init: RequestInit = { method, credentials: "same-origin", headers, cache: "no-store" };
  if (body !== undefined) {
    headers["content-type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response: Response;
  try {
    response = await fetch(path, init);
  } catch {
    throw new ApiError(0, NETWORK_ERROR);
  }
  if (!response.ok) {
    const text = await response.text().catch(() => "");
    const error = errorFromAnswer(response.status, response.headers.get("content-type"), text);
    reportRefusal(error);
    throw error;
  }
  return response;
}

export async function requestJson<T>(method: string, path: string, body?: unknown): Promise<T> {
  const response = await send(method, path, body);
  try {
    return (await response.json()) as T;
  } catch {
    throw new ApiError(response.status, "服务器的回答无法读取");
  }
}

export async function requestEmpty(method: string, path: string, body?: unknown): Promise<void> {
  await send(method, path, body);
}

export async function requestBlob(path: string): Promise<Blob> {
  const response = await send("GET", path);
  return response.blob();
}

// Checks a failure without the credential-lost side effect (used while probing who is calling).
export async function probe(path: string): Promise<number> {
  try {
    const response = await fetch(path, { credentials: "same-origin", cache: "no-store" });
    return response.status;
  } catch {
    return 0;
  }
}

export interface PostFormOptions {
  onProgress?: (sent: number, total: number) => void;
  responseType?: "json" | "blob";
  signal?: AbortSignal;
}

// Sends a multipart form with XMLHttpRequest, which reports the upload's progress.
export function postForm<T>(path: string, form: FormData, options: PostFormOptions = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", path);
    xhr.withCredentials = true;
    xhr.responseType = options.responseType === "blob" ? "blob" : "text";
    xhr.setRequestHeader("accept", options.responseType === "blob" ? "application/pdf" : "application/json");
    xhr.upload.onprogress = (event) => {
      if (event.lengthComputable) options.onProgress?.(event.loaded, event.total);
    };
    xhr.onerror = () => reject(new ApiError(0, NETWORK_ERROR));
    xhr.onabort = () => reject(new ApiError(0, "已取消上传"));
    xhr.onload = async () => {
      const type = xhr.getResponseHeader("content-type");
      if (xhr.status >= 200 && xhr.status < 300) {
        if (options.responseType === "blob") {
          resolve(xhr.response as T);
          return;
        }
        try {
          resolve(JSON.parse(xhr.responseText) as T);
        } catch {
          reject(new ApiError(xhr.status, "服务器的回答无法读取"));
        }
        return;
      }
      const text =
        xhr.responseType === "blob"
          ? await (xhr.response as Blob | null)?.text().catch(() => "") ?? ""
          : xhr.responseText;
      const error = errorFromAnswer(xhr.status, type, text);
      reportRefusal(error);
      reject(error);
    };
    options.signal?.addEventListener("abort", () => xhr.abort());
    xhr.send(form);
  });
}
