/*
 * Turns one multipart form into print jobs in stages: settings are loaded, the parts are read, the
 * form is checked as a whole, and then one job per document is admitted. UploadReader fills a
 * Form, with files going to disk and options to memory. Checks that need several parts wait until
 * reading has ended, since parts may come in any order. The reader and admit_job share one
 * UploadCleanup, so each stage can simply return its failure.
 */
#include "api/jobs/receive_upload.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/jobs/admit_job.hpp"
#include "api/jobs/upload_room.hpp"
#include "api/printer_commands.hpp"
#include "common/ascii.hpp"
#include "common/text_encoding.hpp"
#include "common/time.hpp"
#include "cups/printers.hpp"
#include "database/settings.hpp"
#include "queue/file_names.hpp"
#include "queue/page_count.hpp"
#include "uploads/file_name_repair.hpp"
#include "uploads/upload_rules.hpp"

namespace orvane::api::jobs {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

inline constexpr std::string_view READY_MESSAGE = "等待确认打印";
inline constexpr std::string_view QUEUED_MESSAGE = "等待处理";

// A text part is read up to this many bytes: whatever its charset, more
// raw bytes than this decode to more than MAX_OPTION_BYTES.
constexpr std::size_t RAW_OPTION_LIMIT = 3 * uploads::MAX_OPTION_BYTES;

struct StoredFile {
  std::string name;  // repaired and sanitised
  fs::path path;
  std::string mime_type;
  std::uint64_t size = 0;
};

// The "charset" parameter of a part's Content-Type; empty when none.
std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return {};
  std::string_view rest(*content_type);
  // Each round drops everything up to the next semicolon, so the media type itself is never looked
  // at. With `text/plain; format=flowed; charset="gbk"` the first round sees format=flowed and
  // moves on, and the second returns gbk.
  for (auto semi = rest.find(';'); semi != std::string_view::npos; semi = rest.find(';')) {
    rest.remove_prefix(semi + 1);
    auto param = rest.substr(0, rest.find(';'));
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t'))
      param.remove_prefix(1);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || !ascii_iequals(param.substr(0, eq), "charset")) continue;
    auto value = param.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The length test keeps a single quote mark from counting as both the opening and the closing
    // one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

Refusal bad_request(std::string_view message) { return Refusal(400, message); }

// Everything of one request the core keeps while it reads the form.
struct Form {
  std::vector<StoredFile> files;
  // Keyed by the zero-based position in `files` of the document the preview belongs to; the
  // ordered map makes the later checks run from the lowest index up.
  std::map<std::size_t, fs::path> previews;
  // A repeated option keeps its last value.
  std::map<std::string, std::string> texts;
};

// Walks the form once, front to back, and stops at the first failure. It keeps references to the
// state, the body and the clean-up list, so those must outlive it; of the settings it keeps only
// the size limit.
class UploadReader {
 public:
  UploadReader(const AppState& state, vivo::MultipartReader& body, vivo::DescriptorRoom* room,
               const database::Settings& settings, uploads::UploadCleanup& cleanup)
      : state_(state),
        body_(body),
        room_(room),
        cleanup_(cleanup),
        limit_mb_(settings.max_upload_mb),
        limit_bytes_(std::uint64_t{settings.max_upload_mb} * 1024 * 1024) {}

  // Reads every part; nothing on success.
  asio::awaitable<std::optional<Failure>> read(Form& form) {
    for (;;) {
      auto field = co_await body_.next_field();
      // There are two levels of emptiness: no outer value means the form could not be parsed,
      // while an outer value holding nothing means the last part has been passed.
      if (!field) co_return bad_request(uploads::MULTIPART_PARSE_ERROR);
      if (!*field) co_return std::nullopt;
      const std::string name = (*field)->name.value_or("");
      std::optional<Failure> failure;
      // A file name makes the part a file whatever its field is called, so an unknown field is
      // refused here, while an unknown text part is merely skipped.
      if ((*field)->file_name) {
        const std::string client =
            uploads::repair_file_name(uploads::client_file_name_text(*(*field)->file_name));
        if (name == uploads::FILES_FIELD) {
          failure = co_await read_document(form, client, (*field)->content_type);
        } else if (name == uploads::PREPARED_FILES_FIELD) {
          failure = co_await read_preview(form, client);
        } else {
          failure = bad_request(uploads::UNSUPPORTED_FILE_FIELD);
        }
      } else if (uploads::is_option_field(name)) {
        failure = co_await read_text(form, name, (*field)->content_type);
      }
      // Any other text part is skipped unread by the next field's search: a
      // form of many such parts costs no memory.
      if (failure) co_return failure;
    }
  }

 private:
  asio::awaitable<std::optional<Failure>> read_document(
      Form& form, const std::string& client_name, const std::optional<std::string>& content_type) {
    // Tested before this document joins the list, so exactly MAX_UPLOAD_FILES are accepted and
    // nothing of a surplus one is stored.
    if (form.files.size() >= uploads::MAX_UPLOAD_FILES)
      co_return bad_request(uploads::TOO_MANY_FILES);
    StoredFile file;
    file.name = queue::sanitize_file_name(client_name);
    const std::string extension = queue::file_extension_lowercase(file.name);
    if (!uploads::is_upload_extension(extension)) {
      co_return bad_request(fmt::format(fmt::runtime(uploads::UNSUPPORTED_FORMAT), file.name));
    }
    file.mime_type = uploads::upload_mime_type(content_type, extension);
    file.path = uploads::stored_file_path(*state_.data_dir / "inbox", file.name);
    auto saved = co_await save(file.path);
    if (!saved) co_return std::move(saved).error();
    file.size = *saved;
    form.files.push_back(std::move(file));
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<Failure>> read_preview(Form& form, const std::string& client_name) {
    const auto index = uploads::parse_preview_index(client_name);
    if (!index) co_return bad_request(uploads::PREVIEW_NAME_INVALID);
    // Must come before the save: emplace would keep the first path and ignore the second file's.
    if (form.previews.count(*index) != 0) co_return bad_request(uploads::PREVIEW_DUPLICATE);
    // The client's name serves only for the index; a fresh UUID keeps previews of different
    // uploads apart in the shared folder.
    const fs::path path =
        *state_.data_dir / "prepared" / fmt::format("upload-{}.pdf", new_uuid_v4().to_string());
    auto saved = co_await save(path);
    if (!saved) co_return std::move(saved).error();
    form.previews.emplace(*index, path);
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<Failure>> read_text(
      Form& form, const std::string& name, const std::optional<std::string>& content_type) {
    auto raw = co_await body_.read_text(RAW_OPTION_LIMIT);
    if (!raw) co_return bad_request(uploads::MULTIPART_PARSE_ERROR);
    if (raw->too_long) co_return bad_request(uploads::OPTION_TOO_LONG);
    std::string text = decode_text(raw->bytes, charset_of(content_type));
    // The raw limit only bounds memory; decoding can change the length, so the real limit applies
    // to the decoded bytes.
    if (text.size() > uploads::MAX_OPTION_BYTES) co_return bad_request(uploads::OPTION_TOO_LONG);
    form.texts[name] = std::move(text);
    co_return std::nullopt;
  }

  // Stores the current field at `path`; the path joins the clean-up list.
  asio::awaitable<Result<std::uint64_t, Failure>> save(const fs::path& path) {
    auto saved =
        co_await save_form_file(state_, room_, body_, path, FileLimits{limit_bytes_, limit_mb_});
    if (saved) cleanup_.add(path);
    co_return saved;
  }

  const AppState& state_;
  vivo::MultipartReader& body_;
  vivo::DescriptorRoom* room_;
  uploads::UploadCleanup& cleanup_;
  std::uint16_t limit_mb_;
  // Widened to 64 bits before multiplying: from 2048 MB on, the product no longer fits a 32-bit
  // int. A setting of 50 gives 52428800 bytes.
  std::uint64_t limit_bytes_;
};

}  // namespace

asio::awaitable<Result<std::vector<model::Job>, Failure>> receive_upload(
    const AppState& state, const Submitter& submitter, vivo::MultipartReader& body,
    vivo::DescriptorRoom* room, UploadMode mode) {
  // Whatever no inserted job owns is deleted when this ends, however it ends.
  uploads::UploadCleanup cleanup;

  // One snapshot serves the whole request: a setting changed while the files arrive affects
  // neither this upload's size limit nor its automatic printing. The lambda may capture by
  // reference because this coroutine stays suspended until it has run.
  auto settings = co_await runtime::run_blocking(
      state.blocking_pool, [&] { return database::blocking::load_settings(state.db); });
  if (!settings) co_return std::move(settings).error();

  Form form;
  UploadReader reader(state, body, room, *settings, cleanup);
  if (auto failure = co_await reader.read(form)) co_return std::move(*failure);

  if (form.files.empty()) co_return bad_request(uploads::NO_FILES);
  if (mode == UploadMode::prepared && form.previews.empty()) {
    co_return bad_request(uploads::NO_PREVIEWS);
  }
  const queue::PdfExaminer examiner = queue::pdf_examiner(state, state.services);
  for (const auto& [index, path] : form.previews) {
    // With two documents the valid indexes are 0 and 1, so a preview numbered 2 is refused.
    if (index >= form.files.size()) co_return bad_request(uploads::PREVIEW_WITHOUT_FILE);
    // The count runs the examination program: room for it while it runs.
    ORVANE_CO_TRY(vivo::DescriptorRoom::Hold count_room,
                  co_await hold_room(room, PROGRAM_DESCRIPTORS));
    // Only success matters here; the number of pages is not put into the job.
    auto pages = co_await queue::examine_job_page_count(examiner, path);
    // Given back before the next round, so this loop holds room for at most one examination at a
    // time.
    count_room.reset();
    // A count that the server's means failed says nothing of the preview.
    if (!pages && pages.error().server_failed) co_return std::move(pages.error().plain);
    if (!pages) co_return bad_request(uploads::PREVIEW_UNREADABLE);
  }

  auto options = uploads::resolve_upload_options(form.texts, *settings);
  if (!options) co_return bad_request(options.error().message());
  const PrinterCommands commands(state, room);
  const process::CommandRunner run = commands.runner();
  // Fetched once, since all documents of a form share one printer and one set of options.
  auto listed = co_await cups::list_printer_names(run);
  ORVANE_CO_TRY(const auto printers, commands.checked(std::move(listed)));
  if (std::find(printers.begin(), printers.end(), options->printer) == printers.end()) {
    co_return bad_request(uploads::PRINTER_NOT_FOUND);
  }

  std::vector<model::Job> jobs;
  for (std::size_t i = 0; i < form.files.size(); ++i) {
    const StoredFile& file = form.files[i];
    database::JobRecord job;
    job.id = new_uuid_v4();
    job.original_name = file.name;
    job.source_path = file.path;
    // Three documents with previews 0 and 2 give the second job no prepared path.
    if (auto preview = form.previews.find(i); preview != form.previews.end()) {
      job.prepared_path = preview->second;
    }
    job.mime_type = file.mime_type;
    job.size = file.size;
    job.printer = options->printer;
    job.media = options->media;
    job.sides = options->sides;
    job.fit_to_page = options->fit_to_page;
    job.color = options->color;
    job.copies = options->copies;
    set_submitter(job, submitter);
    job.status = settings->auto_print ? database::JobStatus::queued : database::JobStatus::ready;
    job.status_message = settings->auto_print ? QUEUED_MESSAGE : READY_MESSAGE;
    job.created_at = now_utc();
    job.updated_at = job.created_at;

    // Documents are admitted one after another, so a failure at the third comes when the first two
    // jobs are already stored. The clean-up list goes along because the files of a stored job must
    // no longer be deleted.
    auto model = co_await admit_job(state, job, cleanup);
    if (!model) co_return uploads::refuse_when_disk_full(std::move(model).error());
    jobs.push_back(std::move(*model));
  }
  co_return jobs;
}

}  // namespace orvane::api::jobs
