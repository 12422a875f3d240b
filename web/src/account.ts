// The administrator's account: first-run setup, login, logout and the password change.
import { ApiError, requestEmpty, requestJson } from "./api";
import { closeDialog, openDialog } from "./dialogs";
import { byId, messageOf, say, toast, withBusy } from "./dom";
import type { AdminSession } from "./types";

const HTML_MARKUP = /<[a-zA-Z/!?]/;

function chars(text: string): number {
  return [...text].length;
}

function value(id: string): string {
  return byId<HTMLInputElement>(id).value;
}

// The checks the server makes too, said before the request so the user gets them at once.
function setupProblem(): string {
  const code = value("setup-code").trim();
  const username = value("setup-username").trim();
  const password = value("setup-password");
  if (chars(code) < 6) return "请输入控制台显示的初始化验证码";
  if (chars(username) < 3 || chars(username) > 64) return "管理员用户名长度应为 3 到 64 个字符";
  if (HTML_MARKUP.test(username)) return "用户名不能包含 HTML 标记";
  if (chars(password) < 10 || chars(password) > 256) return "密码长度应为 10 到 256 个字符";
  if (HTML_MARKUP.test(password)) return "密码不能包含 HTML 标记";
  if (password !== value("setup-password2")) return "两次输入的密码不一致";
  return "";
}

// `onSetUpElsewhere`: the setup was done meanwhile (in another tab or browser); the login follows.
export function wireAccountForms(
  onSignedIn: (session: AdminSession) => void,
  onSignedOut: (notice: string) => void,
  onSetUpElsewhere: () => void,
): void {
  byId<HTMLFormElement>("setup-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const message = byId("setup-message");
    const problem = setupProblem();
    say(message, problem);
    if (problem) return;
    void withBusy(byId<HTMLButtonElement>("setup-submit"), "正在创建…", async () => {
      try {
        const session = await requestJson<AdminSession>("POST", "/api/setup", {
          username: value("setup-username").trim(),
          password: value("setup-password"),
          setupCode: value("setup-code").trim(),
        });
        byId<HTMLFormElement>("setup-form").reset();
        onSignedIn(session);
      } catch (error) {
        if (error instanceof ApiError && error.status === 409) {
          byId<HTMLFormElement>("setup-form").reset();
          onSetUpElsewhere();
          return;
        }
        say(message, messageOf(error));
      }
    });
  });

  byId<HTMLFormElement>("login-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const message = byId("login-message");
    const username = value("login-username").trim();
    const password = value("login-password");
    if (!username || !password) {
      say(message, "请输入用户名和密码");
      return;
    }
    if (HTML_MARKUP.test(username) || HTML_MARKUP.test(password)) {
      say(message, "用户名或密码错误");
      return;
    }
    say(message, "");
    void withBusy(byId<HTMLButtonElement>("login-submit"), "正在登录…", async () => {
      try {
        const session = await requestJson<AdminSession>("POST", "/api/admin/session", { username, password });
        byId<HTMLInputElement>("login-password").value = "";
        onSignedIn(session);
      } catch (error) {
        say(message, messageOf(error));
      }
    });
  });

  byId("menu-logout").addEventListener("click", () => {
    void (async () => {
      try {
        await requestEmpty("DELETE", "/api/admin/session");
        onSignedOut("已退出登录。");
      } catch (error) {
        toast(messageOf(error), "error");
      }
    })();
  });

  byId("menu-password").addEventListener("click", () => {
    byId<HTMLFormElement>("password-form").reset();
    say(byId("password-message"), "");
    openDialog("dialog-password");
    byId("password-current").focus();
  });

  byId<HTMLFormElement>("password-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const message = byId("password-message");
    const current = value("password-current");
    const next = value("password-new");
    let problem = "";
    if (!current) problem = "请输入当前密码";
    else if (chars(next) < 10 || chars(next) > 256) problem = "新密码长度应为 10 到 256 个字符";
    else if (HTML_MARKUP.test(next) || HTML_MARKUP.test(current)) problem = "密码不能包含 HTML 标记";
    else if (next !== value("password-new2")) problem = "两次输入的新密码不一致";
    say(message, problem);
    if (problem) return;
    void withBusy(byId<HTMLButtonElement>("password-submit"), "正在修改…", async () => {
      try {
        await requestEmpty("PUT", "/api/admin/password", { currentPassword: current, newPassword: next });
        closeDialog("dialog-password");
        onSignedOut("密码已修改，请用新密码重新登录。");
      } catch (error) {
        say(message, messageOf(error));
      }
    });
  });
}
