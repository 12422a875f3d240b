// How a converter run that failed reaches its job or preview: in the
// runner's words where the document ended it, in words of the server's own
// where the server's means failed it.
#pragma once

#include <filesystem>

#include "common/error.hpp"
#include "process/command_runner.hpp"

namespace orvane::queue {

// The error of the failed run of `program`: the runner's own where the
// converter ended by what it was given (its complaint, its memory cap, its
// time limit, its crash); where the server's means failed, words that say
// which, logged at ERROR with the run's report:
//   "无法启动 {program}"            it could not be started (the runner's words);
//   "无法在沙箱中启动 {program}"    its sandbox failed (the sandbox's words as cause);
//   "{program} 被信号 {N} 终止"     a signal nobody asked for killed it.
Error converter_failure(const std::filesystem::path& program,
                        const process::CommandFailure& failure);

}  // namespace orvane::queue
