/*
 * Builds the updater's errors and turns them into the text that is logged and printed. Named
 * constructors fill the fields that a kind needs, and the description is put together from them on
 * request. Failure holds either such an error or a platform error and gives both one way to be
 * described.
 */
#include "OrvaneVivoUpdater/UpdaterError.hpp"

#include <cerrno>
#include <exception>
#include <new>

namespace orvane::vivo_updater {

UpdaterError UpdaterError::invalidArguments(std::string text) {
  UpdaterError e(Kind::invalidArguments);
  e.text_ = std::move(text);
  return e;
}

// `text_` holds the tool's path here, while other kinds keep their message or failed check in it.
UpdaterError UpdaterError::commandFailed(std::string toolPath, std::string detail) {
  UpdaterError e(Kind::commandFailed);
  e.text_ = std::move(toolPath);
  e.detail_ = std::move(detail);
  return e;
}

UpdaterError UpdaterError::invalidApplication(std::string check) {
  UpdaterError e(Kind::invalidApplication);
  e.text_ = std::move(check);
  return e;
}

std::string UpdaterError::errorDescription() const {
  switch (kind_) {
    case Kind::invalidArguments:
      return text_;
    case Kind::commandFailed:
      // Without this case a tool that printed no error text would leave the message ending in a
      // colon.
      if (detail_.empty()) return "执行 " + text_ + " 失败";
      return "执行 " + text_ + " 失败：" + detail_;
    case Kind::invalidApplication:
      return "App 安全校验失败：" + text_;
    case Kind::invalidDiskImage:
      return "安装包中没有找到 Orvane Vivo";
    case Kind::unsupportedInstallLocation:
      return "只允许更新“应用程序”文件夹中的 Orvane Vivo";
    case Kind::parentDidNotExit:
      return "旧版 Vivo 管理器未能退出，更新已取消";
  }
  return {};
}

// Call this from inside a catch block: the bare rethrow needs an exception in flight and ends the
// program without one.
Failure currentExceptionFailure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return vivo_core::PlatformError::fromErrno(ENOMEM, "");
  } catch (const std::exception& e) {
    return vivo_core::PlatformError{e.what()};
  } catch (...) {
    return vivo_core::PlatformError::fromErrno(ECANCELED, "");
  }
}

std::string Failure::description() const {
  if (auto* e = updaterError()) return e->errorDescription();
  return std::get<vivo_core::PlatformError>(v_).description;
}

}  // namespace orvane::vivo_updater
