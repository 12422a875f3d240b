// Raw job rows for the store tests: every column has a sound default, and a
// test overrides single columns with SQL literals.
#pragma once

#include <map>
#include <string>

#include "store_test_util.hpp"

namespace orvane::database::testing {

// Builds the text of one INSERT into jobs from a map of column names to SQL literals, with the
// caller's entries laid over the defaults. The text can be run at once for a single row or joined
// with others into one batch, and numbered ids keep the rows apart.
inline std::string job_insert_sql(const std::string& id,
                                  const std::map<std::string, std::string>& overrides = {}) {
  std::map<std::string, std::string> values = {
      {"id", "'" + id + "'"},
      {"original_name", "'doc.pdf'"},
      {"source_path", "'/data/inbox/doc.pdf'"},
      {"prepared_path", "NULL"},
      {"mime_type", "'application/pdf'"},
      {"size", "10"},
      {"printer", "'Office_Laser'"},
      {"media", "'A4'"},
      {"sides", "'one-sided'"},
      {"fit_to_page", "1"},
      {"color", "0"},
      {"copies", "1"},
      {"page_count", "NULL"},
      {"total_pages", "NULL"},
      {"completed_pages", "NULL"},
      {"submitted_by_kind", "'unknown'"},
      {"submitted_by_id", "NULL"},
      {"submitted_by_name", "'来源未知'"},
      {"reprint_of_job_id", "NULL"},
      {"status", "'ready'"},
      {"status_message", "'等待打印'"},
      {"request_id", "NULL"},
      {"created_at", "'2024-05-01T08:00:00+00:00'"},
      {"updated_at", "'2024-05-01T08:00:00+00:00'"},
      {"display_name", "NULL"},
  };
  // An override replaces a default or adds a column, so a misspelt name makes the INSERT fail.
  // Strings need their own SQL quotes, which leaves room for NULL, blobs and expressions.
  for (const auto& [column, value] : overrides) values[column] = value;
  std::string columns, literals;
  // One pass fills both lists, so each literal stays at the position of its column.
  for (const auto& [column, value] : values) {
    columns += (columns.empty() ? "" : ", ") + column;
    literals += (literals.empty() ? "" : ", ") + value;
  }
  return "INSERT INTO jobs (" + columns + ") VALUES (" + literals + ");";
}

inline void insert_job(const Database& db, const std::string& id,
                       const std::map<std::string, std::string>& overrides = {}) {
  exec_sql(db, job_insert_sql(id, overrides));
}

// Ids of the form 00000000-0000-4000-8000-0000000NNNNN.
inline std::string job_id(int n) {
  char buffer[40];
  // The 36 characters and the closing zero fit in 40. Padding to twelve digits, as in 000000000404
  // for 404, makes ids sort like their numbers for n from 0 up.
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

}  // namespace orvane::database::testing
