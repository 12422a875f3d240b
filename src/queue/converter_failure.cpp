#include "queue/converter_failure.hpp"

#include <string>

#include <fmt/format.h>

#include "common/log.hpp"

namespace orvane::queue {

Error converter_failure(const std::filesystem::path& program,
                        const process::CommandFailure& failure, ConverterComplaint complaint) {
  using process::CommandEnd;
  if (!process::server_means_failed(failure.end())) {
    const bool own_words =
        failure.end() == CommandEnd::answered || failure.end() == CommandEnd::crashed;
    if (complaint == ConverterComplaint::noise && own_words) {
      return Error(fmt::format("{} 执行失败", program.string())).caused_by(failure.message());
    }
    return Error(failure);
  }
  log::error(log::QUEUE, "转换程序因服务端的原因没有运行完成",
             {{"program", program.string()},
              {"end", std::string(process::command_end_name(failure.end()))},
              {"code", std::to_string(failure.code())},
              {"error", failure.report()}});
  switch (failure.end()) {
    case CommandEnd::sandbox_failed:
      return Error(fmt::format("无法在沙箱中启动 {}", program.string()))
          .caused_by(failure.message());
    case CommandEnd::killed:
      return Error(fmt::format("{} 被信号 {} 终止", program.string(), failure.code()));
    default:
      return Error(failure);
  }
}

}  // namespace orvane::queue
