// The schema and its migrations, run on every open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "database/database.hpp"

namespace orvane::database {

namespace blocking {

// Creates what is missing, adds the columns an older database lacks and runs
// the repeatable backfills. Each step locks the store by itself.
Status migrate_schema(const Database& db);

// Column names of `settings`, `devices` or `jobs` in table order.
Result<std::vector<std::string>> table_column_names(Connection& conn, std::string_view table);

}  // namespace blocking

}  // namespace orvane::database
