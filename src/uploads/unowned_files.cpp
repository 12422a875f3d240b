/*
 * Sweeps "inbox" and "prepared" for leftovers, matching names first and ownership second. The jobs
 * are loaded before either walk, into a set of file identities and a set of ids. If that listing
 * fails, the function returns with nothing removed, because an empty set would make the files of
 * live jobs look unowned. A folder that cannot be read ends its own walk without failing the call.
 */
#include "uploads/unowned_files.hpp"

#include <sys/stat.h>

#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/uuid.hpp"
#include "database/jobs.hpp"

namespace orvane::uploads {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t UUID_TEXT_SIZE = 36;

bool is_uuid_text(std::string_view text) {
  // The fixed length admits just the 36-character form, whatever else parse_uuid takes.
  return text.size() == UUID_TEXT_SIZE && parse_uuid(text).has_value();
}

// "<digits>-<uuid>-<name>", as stored_file_path names a file.
bool is_stored_upload_name(std::string_view name) {
  // The first dash ends the digits. The uuid holds dashes of its own, so what follows is cut by
  // width instead.
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  if (name.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto rest = name.substr(dash + 1);
  // Asks for at least 38 characters: the uuid, a dash and one character of name. This also keeps
  // the index 36 below in range.
  return rest.size() > UUID_TEXT_SIZE + 1 && is_uuid_text(rest.substr(0, UUID_TEXT_SIZE)) &&
         rest[UUID_TEXT_SIZE] == '-';
}

// "upload-<uuid>.pdf" or "reprint-<uuid>.pdf".
bool is_prepared_copy_name(std::string_view name) {
  for (std::string_view prefix : {"upload-", "reprint-"}) {
    // The exact size, 47 for "upload-" and 48 for "reprint-", leaves no room for extra text around
    // the uuid.
    if (name.starts_with(prefix) && name.ends_with(".pdf") &&
        name.size() == prefix.size() + UUID_TEXT_SIZE + 4) {
      return is_uuid_text(name.substr(prefix.size(), UUID_TEXT_SIZE));
    }
  }
  return false;
}

// Files are told apart by what they are on disk, not by how a path spells
// them (a job may name its file through another spelling of the folder).
using FileIdentity = std::pair<dev_t, ino_t>;

// With `follow` a link counts as its target, as wanted for a job's path; without it the link
// itself is looked at, as wanted for a folder's entry. A path that cannot be examined has no
// identity.
std::optional<FileIdentity> identity(const fs::path& path, bool follow) {
  struct stat info {};
  const int rc = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Uses lstat, so a link to a regular file is not plain and stays.
bool is_plain_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<std::size_t> remove_unowned_files(const database::Database& db, const fs::path& data_dir) {
  ORVANE_TRY(const auto jobs, database::blocking::list_job_files(db));
  std::set<FileIdentity> owned;
  std::set<std::string> job_ids;
  for (const auto& job : jobs) {
    job_ids.insert(job.id);
    if (auto id = identity(job.source_path, true)) owned.insert(*id);
    if (job.prepared_path) {
      if (auto id = identity(*job.prepared_path, true)) owned.insert(*id);
    }
  }
  auto unowned_file = [&](const fs::path& path) {
    const auto id = identity(path, false);
    // An entry without an identity is kept, since its ownership cannot be told.
    return id && is_plain_file(path) && owned.count(*id) == 0;
  };

  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / "inbox", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code failed;
    if (is_stored_upload_name(path.filename().native()) && unowned_file(path) &&
        fs::remove(path, failed)) {
      ++removed;
    }
  }
  ec.clear();
  for (fs::directory_iterator it(data_dir / "prepared", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename();
    std::error_code failed;
    if (is_prepared_copy_name(name) && unowned_file(path)) {
      // Looks at the entry itself: a link to a folder is not a directory here, so remove_all is
      // not called on it.
      if (fs::remove(path, failed)) ++removed;
    } else if (is_uuid_text(name) && job_ids.count(name) == 0 &&
               fs::is_directory(fs::symlink_status(path, failed))) {
      if (fs::remove_all(path, failed) > 0) ++removed;
    }
  }
  return removed;
}

}  // namespace orvane::uploads
