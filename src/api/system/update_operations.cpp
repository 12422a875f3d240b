// The update status and the upgrade hand-over.
#include <utility>

#include <fmt/format.h>

#include "api/api_impl.hpp"
#include "api/system/system_models.hpp"
#include "updates/install_support.hpp"
#include "updates/release_check.hpp"
#include "updates/upgrade_handover.hpp"
#include "updates/version.hpp"

namespace orvane::api {
namespace {

// Used twice: as the answer to an accepted install and as the status message while one is running.
constexpr std::string_view HANDOVER_STARTED = "升级任务已启动，服务即将重新连接";
constexpr std::string_view ALREADY_CURRENT = "当前已是最新版本";
constexpr std::string_view INSTALL_READY = "可以直接安装，打印历史和配对数据会保留";
// Shown by the status check when a newer version exists but can't be installed from here. The
// install request itself is refused with the next text.
constexpr std::string_view INSTALL_ELSEWHERE = "当前安装形态不能从管理页直接更新，请使用本机安装器";
constexpr std::string_view INSTALL_NOT_SUPPORTED = "当前安装形态不支持从管理页直接更新";
constexpr std::string_view TARGET_CHANGED = "目标版本已经变化，请重新检查更新";
constexpr std::string_view ALREADY_INSTALLING = "升级任务已经在执行";

// Refusals of the install itself are conflicts (409); failures of the
// release check, the log folder or the launcher are the release side's (502).
Refusal refused(std::string_view message) { return Refusal(409, message); }
// Puts the cause into the message, so the administrator sees which step failed.
Refusal install_failed(const Error& error) {
  return Refusal(502, fmt::format("启动更新失败：{}", error.message()));
}

// Both operations build their check here, so they look at the same manifest under the same time
// limit.
updates::ReleaseCheck release_check_of(const AppState& state) {
  return updates::ReleaseCheck{state.updates->manifest_url, updates::default_search_path(),
                               updates::RELEASE_CHECK_TIME_LIMIT, state.services.run};
}

}  // namespace

// Fetches the release manifest anew on each call, then combines it with the installing flag.
// Callers who aren't administrators are turned away before any check is started.
vivo::ApiResult ApiImpl::get_update_status(vivo::Call call) {
  if (!call.caller->is_admin()) co_return Refusal(401, "需要管理员登录");
  const runtime::UpdateConfig& config = *state_->updates;
  auto check = release_check_of(*state_);
  auto manifest = co_await updates::check_release(std::move(check));
  if (!manifest) {
    co_return Refusal(502, fmt::format("检查更新失败：{}", manifest.error().message()));
  }
  bool installing = false;
  {
    // The inner block releases the lock as soon as the flag has been copied.
    auto flag = co_await config.update_state->lock();
    installing = flag->installing;
  }
  auto newer = updates::update_available(manifest->version);
  // The comparison can fail on its own, apart from the fetch, and is reported as a failed check
  // too.
  if (!newer) co_return Refusal(502, fmt::format("检查更新失败：{}", newer.error().message()));
  const bool supported = updates::install_supported(config.control_program, manifest->artifacts);

  UpdateStatus status;
  status.current_version = std::string(updates::SERVER_VERSION);
  status.latest_version = manifest->version;
  status.update_available = *newer;
  status.install_supported = supported;
  status.released_at = manifest->released_at;
  // Tested first, because during a hand-over the running version is still the old one and the
  // state would otherwise read "available".
  if (installing) {
    status.state = "installing";
    status.message = std::string(HANDOVER_STARTED);
  } else if (!*newer) {
    status.state = "current";
    status.message = std::string(ALREADY_CURRENT);
  } else {
    status.state = "available";
    status.message = std::string(supported ? INSTALL_READY : INSTALL_ELSEWHERE);
  }
  co_return vivo::ApiResponse::json(200, std::move(status), serialize_update_status);
}

// Repeats the release check instead of relying on an earlier status answer. Each refusal comes
// before the flag is set, so none of them has to reset it.
vivo::ApiResult ApiImpl::install_update(vivo::Call call, vivo::VivoUpdateInstallRequest request) {
  if (!call.caller->is_admin()) co_return Refusal(401, "需要管理员登录");
  const runtime::UpdateConfig& config = *state_->updates;
  auto check = release_check_of(*state_);
  auto manifest = co_await updates::check_release(std::move(check));
  if (!manifest) co_return install_failed(manifest.error());
  // The administrator agreed to one particular version. If they saw 1.4.0 and the manifest now
  // says 1.4.1, the request is refused rather than installing something they didn't choose.
  if (manifest->version != request.target_version) co_return refused(TARGET_CHANGED);
  auto newer = updates::update_available(manifest->version);
  if (!newer) co_return install_failed(newer.error());
  if (!*newer) co_return refused(ALREADY_CURRENT);
  if (!updates::install_supported(config.control_program, manifest->artifacts)) {
    co_return refused(INSTALL_NOT_SUPPORTED);
  }

  // One hand-over at a time: the flag is set before it and stays set after
  // it succeeded, until the process ends.
  {
    auto flag = co_await config.update_state->lock();
    // Test and set happen under one lock. Of two requests arriving together, one sets the flag and
    // the other gets the conflict.
    if (flag->installing) co_return refused(ALREADY_INSTALLING);
    flag->installing = true;
  }
  updates::UpgradeHandover handover{
      config.job_launcher, config.control_program,       config.update_log,
      manifest->version,   updates::HANDOVER_TIME_LIMIT, state_->services.run};
  // Passed along with the hand-over so that blocking work has the pool to run on.
  const boost::asio::any_io_executor blocking = state_->blocking_pool->get_executor();
  // The lock isn't held during this wait, so status requests can still read the flag and report
  // the installation.
  auto handed_over = co_await updates::hand_over_upgrade(std::move(handover), blocking);
  if (!handed_over) {
    {
      auto flag = co_await config.update_state->lock();
      // A failed hand-over clears the flag; otherwise each later attempt would be refused as
      // already running until a restart.
      flag->installing = false;
    }
    co_return install_failed(handed_over.error());
  }
  // Answered with 202, since the upgrade has only been handed over and not finished.
  UpdateInstallAccepted accepted{true, manifest->version, std::string(HANDOVER_STARTED)};
  co_return vivo::ApiResponse::json(202, std::move(accepted), serialize_update_install_accepted);
}

}  // namespace orvane::api
