#include <gtest/gtest.h>

#include <memory>

#include "api/api_impl.hpp"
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

  asio::io_context io_;
  std::shared_ptr<ApiImpl> api_;
};

TEST_F(ErrorResponseTest, UnexpectedErrorIsLoggedOnceWithItsCausesAndHiddenFromTheClient) {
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

}  // namespace
}  // namespace orvane::api::testing
