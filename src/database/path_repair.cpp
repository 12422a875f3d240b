/*
 * Repoints stored job files that are no longer at their recorded paths to files of the same name
 * in the current data folder. All rows are read into memory first; each job's source is then
 * settled against inbox/, and its prepared file against that settled source or the job's own
 * folder under prepared/. A new path is taken only when a regular file exists there, so a job
 * whose file is found nowhere keeps its old text. The store lock is held for the whole pass, disk
 * checks included, and the updates share one transaction.
 */
#include "database/path_repair.hpp"

#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "database/columns.hpp"
#include "database/fs_util.hpp"
#include "database/job_status.hpp"

namespace orvane::database {

namespace {

struct PathRow {
  std::string id;
  std::string source_path;
  std::optional<std::string> prepared_path;
  std::string status;
};

// Components of a path: whether it is rooted, then its names without empty
// and "." parts, so repeated and trailing separators do not matter.
std::pair<bool, std::vector<std::string_view>> components(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running until start passes the size gives a trailing separator one last empty part, which is
  // dropped: "/a//./b/" yields rooted with a and b. The parts are views into `path` and must not
  // outlive it.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return {rooted, parts};
}

// Compares text only: ".." is not resolved, so "/a/../b" differs from "/b".
bool equal_paths(std::string_view a, std::string_view b) { return components(a) == components(b); }

// None for an empty path, "/" or a path ending in "..", which joined to a folder would lead out of
// it.
std::optional<std::string> final_component(std::string_view path) {
  const auto [rooted, parts] = components(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

bool has_pdf_extension(std::string_view path) {
  const auto name = final_component(path);
  if (!name) return false;
  const auto dot = name->rfind('.');
  // A dot in front starts a hidden name, not an extension: ".pdf" fails while "a.PDF" passes.
  if (dot == std::string::npos || dot == 0) return false;
  const auto ext = std::string_view(*name).substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

Result<std::vector<PathRow>> read_rows(Connection& conn) {
  ORVANE_TRY(Statement stmt,
             conn.prepare("SELECT id, source_path, prepared_path, status FROM jobs"));
  std::vector<PathRow> rows;
  for (;;) {
    ORVANE_TRY(bool found, stmt.step());
    if (!found) break;
    PathRow row;
    ORVANE_TRY(row.id, read_text(stmt, 0));
    ORVANE_TRY(row.source_path, read_text(stmt, 1));
    ORVANE_TRY(row.prepared_path, read_optional_text(stmt, 2));
    ORVANE_TRY(row.status, read_text(stmt, 3));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Result<std::size_t> blocking::repair_job_paths(const Database& db,
                                               const std::filesystem::path& data_dir) {
  const auto inbox = data_dir / "inbox";
  const auto prepared_root = data_dir / "prepared";

  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(auto rows, read_rows(*lock));
  ORVANE_TRY(auto tx, Transaction::begin(*lock));
  std::size_t count = 0;
  for (const auto& row : rows) {
    const std::string& source = row.source_path;
    std::optional<std::string> new_source;
    if (!blocking::is_regular_file(source)) {
      if (const auto name = final_component(source)) {
        const auto candidate = inbox / *name;
        if (blocking::is_regular_file(candidate)) new_source = candidate.string();
      }
    }
    // The source as it will stand after this pass; the prepared path is judged against it rather
    // than the stale one.
    const std::string& current = new_source ? *new_source : source;

    std::optional<std::string> new_prepared;
    // A completed job without a prepared path takes its source as the prepared file, provided that
    // is an existing PDF.
    if (!row.prepared_path) {
      if (row.status == job_status_text(JobStatus::completed) &&
          blocking::is_regular_file(current) && has_pdf_extension(current)) {
        new_prepared = current;
      }
    } else if (const std::string& prepared = *row.prepared_path;
               !blocking::is_regular_file(prepared)) {
      // Both columns named one file, so prepared follows the source: when /old/inbox/a.pdf is
      // found as /new/inbox/a.pdf, both get the new path.
      if (equal_paths(prepared, source) && blocking::is_regular_file(current)) {
        new_prepared = current;
      } else if (const auto name = final_component(prepared)) {
        const auto candidate = prepared_root / row.id / *name;
        if (blocking::is_regular_file(candidate)) new_prepared = candidate.string();
      }
    }

    if (!new_source && !new_prepared) continue;
    auto lossy = [](const std::optional<std::string>& p) -> std::optional<std::string> {
      if (!p) return std::nullopt;
      return utf8_lossy(*p);
    };
    // A null parameter keeps its column, so one statement serves a change to either path or both;
    // the job counts once.
    ORVANE_TRY(int changed,
               lock->execute("UPDATE jobs SET source_path = CASE WHEN ?2 IS NULL THEN source_path "
                             "ELSE ?2 END, prepared_path = CASE WHEN ?3 IS NULL THEN "
                             "prepared_path ELSE ?3 END WHERE id = ?1",
                             {row.id, lossy(new_source), lossy(new_prepared)}));
    (void)changed;
    ++count;
  }
  ORVANE_CHECK(tx.commit());
  return count;
}

}  // namespace orvane::database
