// Helpers of the store tests: private temporary folders, raw SQL on an
// opened store and file modes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.hpp"

namespace orvane::database::testing {

// Gives store tests a folder, a database opened in it, and ways to change and read that database
// with plain SQL. exec_sql and query_column each take the database lock for one call, and the
// other readers are built on query_column. Errors in SQL become test failures, but the calling
// test runs on, with whatever rows were read.
inline const std::filesystem::path FIXTURES = ORVANE_DB_FIXTURES;

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvane-db-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer.
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    // With an error code, remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, perhaps while the other still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  // No real result can equal 0xffff, since the mask below leaves at most 0xfff.
  if (::stat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that cannot be opened reads as an empty string, like an empty file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens the store or fails the test.
inline OpenedDatabase open_or_fail(const std::filesystem::path& dir) {
  auto opened = blocking::open_database(dir);
  if (!opened) ADD_FAILURE() << opened.error().report();
  return std::move(opened).value();
}

inline void exec_sql(const Database& db, const std::string& sql) {
  auto lock = blocking::lock_database(db);
  // ASSERT_TRUE leaves only this function, not the test that called it.
  ASSERT_TRUE(lock) << lock.error().message();
  auto status = (*lock)->exec_batch(sql);
  ASSERT_TRUE(status) << status.error().message() << "\n" << sql;
}

// The first column of every row of a query, as text ("NULL" for NULL).
inline std::vector<std::string> query_column(const Database& db, const std::string& sql,
                                             std::initializer_list<SqlValue> params = {}) {
  std::vector<std::string> out;
  auto lock = blocking::lock_database(db);
  if (!lock) {
    ADD_FAILURE() << lock.error().message();
    return out;
  }
  // Declared after the lock, so the statement is destroyed before the lock is.
  auto stmt = (*lock)->query(sql, params);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().message() << "\n" << sql;
    return out;
  }
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      ADD_FAILURE() << row.error().message();
      break;
    }
    // A step has three outcomes: an error, false after the last row, or true with a row to read.
    if (!*row) break;
    if (stmt->column_type(0) == ColumnType::null) {
      out.emplace_back("NULL");
    } else {
      out.emplace_back(stmt->column_bytes(0));
    }
  }
  return out;
}

inline std::string query_one(const Database& db, const std::string& sql,
                             std::initializer_list<SqlValue> params = {}) {
  auto rows = query_column(db, sql, params);
  if (rows.size() != 1) {
    ADD_FAILURE() << "expected one row from: " << sql << ", got " << rows.size();
    return {};
  }
  return rows.front();
}

// A textual dump of the schema and every row of every table, for comparing
// two states of one database.
inline std::string dump_database(const Database& db) {
  std::string dump;
  // SQLite keeps no SQL text for the indexes it makes itself, hence the NULL filter.
  for (const auto& sql :
       query_column(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name")) {
    dump += sql + ";\n";
  }
  // query_column has released its lock before the loop body runs, so the nested queries can take
  // it again.
  for (const auto& table :
       query_column(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string select;
    for (const auto& column : query_column(db, "SELECT name FROM pragma_table_info(?1)", {table})) {
      if (!select.empty()) select += " || '|' || ";
      // Only a query's first column is read, so columns a and b are joined as quote("a") || '|' ||
      // quote("b"). quote also keeps a NULL from turning the whole row into NULL, and 1 distinct
      // from '1'.
      select += "quote(\"" + column + "\")";
    }
    // Ordering by rowid keeps two dumps comparable, and needs tables that have one.
    for (const auto& row :
         query_column(db, "SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid")) {
      dump += table + ": " + row + "\n";
    }
  }
  return dump;
}

}  // namespace orvane::database::testing
