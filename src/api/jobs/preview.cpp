// The document preview: one Office document converted to PDF in a work
// folder of its own, which is gone when the answer leaves.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/api_impl.hpp"
#include "api/jobs/job_answers.hpp"
#include "api/jobs/upload_room.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "database/settings.hpp"
#include "queue/document_kind.hpp"
#include "queue/file_names.hpp"
#include "queue/office_conversion.hpp"
#include "queue/office_package.hpp"
#include "queue/page_count.hpp"
#include "queue/work_folders.hpp"
#include "uploads/file_name_repair.hpp"
#include "uploads/upload_storage.hpp"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

inline constexpr std::string_view FILE_FIELD = "file";
inline constexpr std::string_view ONLY_FILE_FIELD = "只接受 file 文件字段";
inline constexpr std::string_view ONE_DOCUMENT_ONLY = "每次只能预览一个文档";
inline constexpr std::string_view NO_FILE_NAME = "缺少文档文件名";
inline constexpr std::string_view NOT_CONVERTIBLE = "此格式不支持文档转换预览";
inline constexpr std::string_view EMPTY_DOCUMENT = "文档为空";
inline constexpr std::string_view NO_DOCUMENT = "没有收到文档";
inline constexpr std::string_view CONVERSION_FAILED = "文档转换失败，请检查文件或服务端转换组件";
inline constexpr std::string_view PREVIEW_TOO_LARGE = "预览文件过大";

inline constexpr std::string_view WORK_FOLDER_PREFIX = "orvane-preview-";
constexpr std::chrono::seconds CONVERSION_TIMEOUT{90};
// The largest preview PDF that is sent (it is held in memory whole).
constexpr std::uint64_t MAX_PREVIEW_BYTES = 128ULL * 1024 * 1024;

// The request's work folder, created exclusively (0700) under the conversion
// root and held while in use; removed with its content when the request ends,
// however it ends.
class WorkFolder {
 public:
  static Result<std::unique_ptr<WorkFolder>> create(const fs::path& data_dir) {
    auto held = queue::HeldWorkFolder::create(WORK_FOLDER_PREFIX, data_dir);
    if (!held) return Error("无法创建文档预览临时目录").caused_by(held.error().message());
    return std::unique_ptr<WorkFolder>(new WorkFolder(std::move(*held)));
  }
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(held_.path(), ec);
  }
  const fs::path& path() const { return held_.path(); }

 private:
  explicit WorkFolder(queue::HeldWorkFolder held) : held_(std::move(held)) {}
  queue::HeldWorkFolder held_;
};

struct Document {
  fs::path path;
  std::string name;  // repaired and sanitised
};

// Reads the form: exactly one field "file" holding an Office document,
// stored in the work folder while `room` has room for its file.
asio::awaitable<Result<Document, Failure>> receive_document(const AppState& state,
                                                            vivo::MultipartReader& body,
                                                            vivo::DescriptorRoom* room,
                                                            const fs::path& work,
                                                            const database::Settings& settings) {
  const std::uint64_t limit = std::uint64_t{settings.max_upload_mb} * 1024 * 1024;
  std::optional<Document> document;
  for (;;) {
    auto field = co_await body.next_field();
    if (!field) co_return Refusal(400, uploads::MULTIPART_PARSE_ERROR);
    if (!*field) break;
    if ((*field)->name != FILE_FIELD) co_return Refusal(400, ONLY_FILE_FIELD);
    if (document) co_return Refusal(400, ONE_DOCUMENT_ONLY);
    if (!(*field)->file_name) co_return Refusal(400, NO_FILE_NAME);
    Document doc;
    doc.name = queue::sanitize_file_name(
        uploads::repair_file_name(uploads::client_file_name_text(*(*field)->file_name)));
    if (queue::classify_document(doc.name).kind != queue::DocumentKind::Kind::office) {
      co_return Refusal(400, NOT_CONVERTIBLE);
    }
    doc.path = work / queue::fit_file_name_bytes(doc.name);
    auto saved = co_await jobs::save_form_file(
        state, room, body, doc.path,
        jobs::FileLimits{limit, settings.max_upload_mb, EMPTY_DOCUMENT});
    if (!saved) co_return std::move(saved).error();
    document = std::move(doc);
  }
  if (!document) co_return Refusal(400, NO_DOCUMENT);
  co_return std::move(*document);
}

// LibreOffice (or the WPS tool) into "result/preview.pdf", and a page count
// that proves the PDF readable.
asio::awaitable<Result<fs::path>> convert(const AppState& state, const Document& document,
                                          const fs::path& work) {
  const queue::DocumentKind kind = queue::classify_document(document.name);
  const fs::path result = work / "result";
  ORVANE_CO_CHECK(co_await runtime::run_blocking(state.blocking_pool, [&]() -> Status {
    std::error_code ec;
    fs::create_directories(result, ec);
    if (ec) return Error("无法创建文档预览结果目录").caused_by(ec.message());
    return {};
  }));
  const fs::path output = result / "preview.pdf";
  const std::string subcommand(kind.wps_subcommand);
  const std::chrono::nanoseconds timeout = CONVERSION_TIMEOUT;
  ORVANE_CO_CHECK(co_await queue::convert_office_document(state, state.services, document.path,
                                                          work, output, subcommand, timeout));
  const queue::PdfExaminer examiner = queue::pdf_examiner(state, state.services);
  ORVANE_CO_TRY(auto pages, co_await queue::spawn_pdf_page_count(examiner, output));
  (void)pages;
  co_return output;
}

// The PDF's bytes, or none when it is over the size that is sent.
Result<std::optional<std::string>> read_preview(const fs::path& pdf) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(pdf, ec);
  if (ec) return Error(fmt::format("无法读取预览文件 {}", pdf.string())).caused_by(ec.message());
  if (size > MAX_PREVIEW_BYTES) return std::optional<std::string>();
  std::ifstream in(pdf, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    return Error(fmt::format("无法读取预览文件 {}", pdf.string()));
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

vivo::ApiResult ApiImpl::convert_document_preview(vivo::Call call, vivo::MultipartReader& body) {
  const AppState& state = *state_;
  // The document's upload is a transfer until it is stored; its conversion
  // is not.
  ORVANE_CO_TRY(vivo::DescriptorRoom::Hold transfer, begin_transfer(call.descriptors, call));
  ORVANE_CO_TRY(const auto settings, co_await runtime::run_blocking(state.blocking_pool, [&] {
                  return database::blocking::load_settings(state.db);
                }));
  ORVANE_CO_TRY(const auto folder, co_await runtime::run_blocking(state.blocking_pool, [&] {
                  return WorkFolder::create(*state.data_dir);
                }));
  const fs::path& work = folder->path();

  ORVANE_CO_TRY(const Document document,
                co_await receive_document(state, body, call.descriptors, work, settings));
  transfer.reset();

  // A package that unpacks to too much is refused before any converter sees
  // it, and says why (the conversion checks it again, for the worker).
  const auto package = co_await runtime::run_blocking(
      state.blocking_pool, [&] { return queue::check_office_package(document.path); });
  if (!package) co_return Refusal(422, queue::OFFICE_CONTENT_TOO_LARGE);

  auto converted = co_await convert(state, document, work);
  if (!converted) {
    log::warn(log::API, "文档预览转换失败",
              {{"error", converted.error().message()}, {"filename", document.name}});
    co_return Refusal(422, CONVERSION_FAILED);
  }
  ORVANE_CO_TRY(auto pdf, co_await runtime::run_blocking(state.blocking_pool,
                                                         [&] { return read_preview(*converted); }));
  if (!pdf) co_return Refusal(422, PREVIEW_TOO_LARGE);
  co_return vivo::ApiResponse::bytes(200, "application/pdf", std::move(*pdf));
}

}  // namespace orvane::api
