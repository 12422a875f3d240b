// Helpers of the access tests over HTTP: the server with its administrator,
// JSON answers, and SQL on the server's store from the side.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/uuid.hpp"
#include "database/sqlite.hpp"
#include "support/server_fixture.hpp"

namespace orvane::access_testing {

using namespace orvane::testing;

inline const std::string ADMIN_PASSWORD = "first password 1";

// The server as a first-time user meets it: an empty data folder, no scheduler.
inline const ServerOptions FIRST_START{.fresh = true, .with_cups = false};

inline Json json_of(const HttpAnswer& answer) {
  auto parsed = Json::parse(answer.body, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << answer.status << " " << answer.body;
  return parsed;
}

// {"error": message} as sent by the operations themselves.
inline void expect_error(const HttpAnswer& answer, int status, const std::string& message) {
  EXPECT_EQ(answer.status, status) << answer.body;
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.body, "{\"error\":\"" + message + "\"}");
}

// The caller step's refusal: 401, no body, no content type.
inline void expect_bare_401(const HttpAnswer& answer) {
  EXPECT_EQ(answer.status, 401) << answer.body;
  EXPECT_EQ(answer.body, "");
  EXPECT_FALSE(answer.header("content-type"));
}

inline std::string setup_body(const std::string& username, const std::string& password,
                              const std::string& code) {
  return Json{{"username", username}, {"password", password}, {"setupCode", code}}.dump();
}

inline std::string login_body(const std::string& username, const std::string& password) {
  return Json{{"username", username}, {"password", password}}.dump();
}

// Sets the administrator up and gives the session token of its cookie.
inline std::string set_up_admin(const ServerFixture& server) {
  const auto answer = server.send_json("POST", "/api/setup",
                                       setup_body("admin", ADMIN_PASSWORD, server.setup_code()));
  EXPECT_EQ(answer.status, 201) << answer.body;
  return cookie_value(answer.header("set-cookie").value_or(""), "orvane_admin").value_or("");
}

// Runs SQL on the server's store through a second connection.
inline void store_sql(const ServerFixture& server, const std::string& sql) {
  auto conn = database::Connection::open((server.data_dir() / "vivo-server.sqlite3").string());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->set_busy_timeout(5000));
  auto done = conn->exec_batch(sql);
  ASSERT_TRUE(done) << done.error().message() << "\n" << sql;
}

inline std::string store_text(const ServerFixture& server, const std::string& sql) {
  auto conn = database::Connection::open((server.data_dir() / "vivo-server.sqlite3").string());
  EXPECT_TRUE(conn);
  if (!conn) return {};
  EXPECT_TRUE(conn->set_busy_timeout(5000));
  auto stmt = conn->query(sql);
  EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message());
  if (!stmt) return {};
  auto row = stmt->step();
  if (!row || !*row) return "(none)";
  if (stmt->column_type(0) == database::ColumnType::null) return "NULL";
  return std::string(stmt->column_bytes(0));
}

}  // namespace orvane::access_testing
