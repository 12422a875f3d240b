// How a converter run that failed reaches its job or preview: in the
// runner's words where the document ended it, in words of the server's own
// where the server's means failed it.
#pragma once

#include <filesystem>

#include "common/error.hpp"
#include "process/command_runner.hpp"

namespace orvane::queue {

// What a converter writes on its standard error when it fails: the reason
// in its own words for the job (the picture tool's one line), or noise
// (LibreOffice's and the WPS tool's warnings of their own setup), which never
// becomes a job's message.
enum class ConverterComplaint { reason, noise };

// The error of the failed run of `program`: the runner's own where the
// converter ended by what it was given (its complaint, its memory cap, its
// time limit, its crash; for a converter whose complaint is noise, a failure
// status or a crash is "{program} 执行失败", the noise its cause); where the
// server's means failed, words that say which, logged at ERROR with the
// run's report:
//   "无法启动 {program}"            it could not be started (the runner's words);
//   "无法在沙箱中启动 {program}"    its sandbox failed (the sandbox's words as cause);
//   "{program} 被信号 {N} 终止"     a signal nobody asked for killed it, or a
//                                  process it started.
Error converter_failure(const std::filesystem::path& program,
                        const process::CommandFailure& failure, ConverterComplaint complaint);

}  // namespace orvane::queue
