/*
 * Checks what ApiImpl makes of an internal Error: the status and JSON body the client gets, and
 * the entry written to the log. The fixture builds an ApiImpl over the store that StoreFixture
 * opens, and the tests drive its internal_error_response coroutine to the end with run_to_end. The
 * errors are either put together by hand from nested contexts or taken from SQLite statements made
 * to fail. The log is read back through the entries that StoreFixture captures.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/api_impl.hpp"
#include "database/database.hpp"
#include "main/build_app_state.hpp"
#include "state_fixture.hpp"

namespace orvane::api::testing {
namespace {

class ErrorResponseTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto built =
        startup::build_app_state(io_.get_executor(), db_, data_dir_, runtime::ServerConfig{},
                                 queue::default_pipeline_services(), {});
    ASSERT_TRUE(built.ok()) << built.error().report();
    api_ = std::make_shared<ApiImpl>(*built);
  }

  // Declared before api_ and so destroyed after it, because the state behind api_ is built on this
  // context's executor.
  asio::io_context io_;
  std::shared_ptr<ApiImpl> api_;
};

TEST_F(ErrorResponseTest, UnexpectedErrorIsLoggedOnceWithItsCausesAndHiddenFromTheClient) {
  // The context added last is the outermost. The log therefore shows 上传失败 as the error itself and
  // the other two as causes 0 and 1, going inwards.
  Error error = Error("disk I/O error").context("保存任务失败").context("上传失败");
  auto answer = run_to_end(io_, api_->internal_error_response(error, "upload_files"));
  ASSERT_TRUE(answer.ok()) << answer.error().report();
  EXPECT_EQ(answer->status, 500u);
  EXPECT_EQ(answer->header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(answer->body_text(), R"({"error":"服务器错误"})");

  const auto lines = lines_with("request failed");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_NE(line.find("ERROR"), std::string::npos);
  EXPECT_NE(line.find("upload_files: orvane_vivo_server::api: request failed"), std::string::npos)
      << line;
  EXPECT_NE(line.find("error=上传失败\n\nCaused by:\n    0: 保存任务失败\n    1: disk I/O error"),
            std::string::npos)
      << line;
}

// What SQLite itself answers when another connection holds the write lock,
// when the store has no room left and when a statement is simply wrong, and
// what the client is told of each: to try again, that the disk is full, or
// only that the server failed.
TEST_F(ErrorResponseTest, StoreErrorsAreAnsweredByWhatTheClientCanDo) {
  auto other = database::Connection::open((dir_ / "data" / database::DATABASE_FILE_NAME).string());
  ASSERT_TRUE(other.ok()) << other.error().report();
  auto write = [&](const std::string& sql) {
    // The lock is held until the lambda returns, so nobody else who locks the database meets the
    // changed timeout. With a timeout of 0, SQLite reports the busy database at once instead of
    // waiting for a lock that this same thread holds through `other`.
    auto lock = database::blocking::lock_database(db_);
    EXPECT_TRUE(lock.ok());
    database::Connection& connection = lock->connection();
    EXPECT_TRUE(connection.set_busy_timeout(0).ok());
    auto done = connection.execute(sql);
    EXPECT_TRUE(connection.set_busy_timeout(database::BUSY_TIMEOUT_MS).ok());
    EXPECT_FALSE(done.ok()) << sql;
    return done.ok() ? Error("no error") : std::move(done).error();
  };
  // BEGIN IMMEDIATE takes the write lock without writing anything. It has to be rolled back before
  // the next statements, or they would fail as locked too.
  ASSERT_TRUE(other->exec_batch("BEGIN IMMEDIATE").ok());
  const Error locked = write("UPDATE settings SET copies = copies");
  ASSERT_TRUE(other->exec_batch("ROLLBACK").ok());
  // SQLite does not lower this limit below the present size of the database, so asking for 1 page
  // stops the file from growing and the new table finds no page.
  exec("PRAGMA max_page_count = 1");
  const Error full = write("CREATE TABLE filler (x)");
  const Error wrong = write("UPDATE no_such_table SET x = 1");

  struct Case {
    const char* name;
    const Error& error;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {"locked", locked, 503, R"({"error":"服务器暂时无法访问数据，请稍后重试"})"},
      {"full", full, 507, R"({"error":"服务器磁盘空间不足，无法保存数据"})"},
      {"wrong", wrong, 500, R"({"error":"服务器错误"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is wrapped once more, so the status has to be found from a cause beneath the
    // outermost message.
    Error error = Error(c.error).context("保存设置失败");
    auto answer = run_to_end(io_, api_->internal_error_response(error, "update_settings"));
    ASSERT_TRUE(answer.ok()) << answer.error().report();
    EXPECT_EQ(answer->status, c.status) << c.error.report();
    EXPECT_EQ(answer->header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer->body_text(), c.body);
  }
  // One entry for each case: the 503 and 507 answers are logged just as the 500 is.
  EXPECT_EQ(lines_with("request failed").size(), 3u);
}

}  // namespace
}  // namespace orvane::api::testing
