// Sending a job's file: its prepared PDF when there is one, else the upload,
// always under the uploaded file's name.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "api/api_impl.hpp"
#include "api/jobs/job_answers.hpp"
#include "api/jobs/job_files.hpp"
#include "api/request_room.hpp"
#include "model/model_conversions.hpp"
#include "vivo/file_body.hpp"

namespace orvane::api {
namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view FILE_MISSING = "文件不存在";

// "inline; filename*=UTF-8''" and the name's UTF-8 bytes, every byte but
// ASCII letters, digits, "-", "." and "_" as "%XX".
std::string content_disposition(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string value = "inline; filename*=UTF-8''";
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
    if (plain) {
      value.push_back(static_cast<char>(c));
    } else {
      value.push_back('%');
      value.push_back(HEX[c >> 4]);
      value.push_back(HEX[c & 15]);
    }
  }
  return value;
}

// The file to send, opened; none when there is none to send: the prepared
// PDF when it is a regular file inside the data folder, else the upload when
// it is one. Imported jobs may name files anywhere, and nothing outside the
// data folder is ever sent.
Result<std::shared_ptr<vivo::FileStream>> open_job_file(const AppState& state,
                                                        const database::JobRecord& job) {
  fs::path chosen;
  if (job.prepared_path && jobs::names_file_inside(*job.prepared_path, *state.data_dir)) {
    chosen = *job.prepared_path;
  } else if (jobs::names_file_inside(job.source_path, *state.data_dir)) {
    chosen = job.source_path;
  } else {
    return std::shared_ptr<vivo::FileStream>();
  }
  return vivo::FileStream::open(chosen, state.blocking_pool->get_executor());
}

}  // namespace

vivo::ApiResult ApiImpl::download_job_file(vivo::Call call, Uuid job_id) {
  ORVANE_CO_TRY(auto found, co_await jobs::find_job(*state_, job_id));
  if (!found) co_return Refusal(404, model::JOB_NOT_FOUND_MESSAGE);
  // The file stays open while the answer goes out, as long as a slow client
  // takes: a transfer as an upload is, with room for its file.
  ORVANE_CO_TRY(vivo::DescriptorRoom::Hold transfer, begin_transfer(call.descriptors, call));
  ORVANE_CO_TRY(vivo::DescriptorRoom::Hold room, co_await hold_room(call.descriptors, 1));
  ORVANE_CO_TRY(auto file, co_await runtime::run_blocking(state_->blocking_pool, [&] {
                  return open_job_file(*state_, *found);
                }));
  if (!file) co_return Refusal(404, FILE_MISSING);
  file->hold(std::move(transfer));
  file->hold(std::move(room));
  co_return vivo::ApiResponse::stream(200, "application/octet-stream", std::move(file))
      .with(vivo::HeaderField::content_disposition, content_disposition(found->original_name));
}

}  // namespace orvane::api
