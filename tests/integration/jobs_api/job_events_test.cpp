// The job operations in-process over a real store and the real event bus
// and print queue: which events and queue entries each one leaves.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_impl.hpp"
#include "api/app_state.hpp"
#include "common/base64.hpp"
#include "database/settings.hpp"
#include "integration/api_state/state_fixture.hpp"
#include "main/build_app_state.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/private_cups.hpp"
#include "support/sample_documents.hpp"
#include "unit/vivo_router/harness.hpp"

namespace orvane::api::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class JobEventsTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto built =
        startup::build_app_state(io_.get_executor(), db_, data_dir_, runtime::ServerConfig{},
                                 queue::default_pipeline_services(), {});
    ASSERT_TRUE(built.ok()) << built.error().report();
    state_ = *built;
    api_ = std::make_shared<ApiImpl>(state_);
    receiver_.emplace(state_->event_bus.subscribe());
    admin_ = vivo::CallerIdentity::admin(
        insert_admin_session("admin-token", now_utc() + std::chrono::hours(1)));
    device_ = vivo::CallerIdentity::device(insert_device("device-token"));
  }
  void TearDown() override {
    state_->shutdown();
    StoreFixture::TearDown();
  }

  // A stored job with a file in "inbox" (and, when asked, its converted PDF).
  Uuid add_job(const std::string& status, bool converted = false) {
    const Uuid id = new_uuid_v4();
    const fs::path source = *data_dir_ / "inbox" / (id.to_string() + "-a.pdf");
    std::ofstream(source) << orvane::testing::make_pdf();
    std::optional<std::string> prepared;
    if (converted) {
      fs::create_directories(*data_dir_ / "prepared" / id.to_string());
      prepared = (*data_dir_ / "prepared" / id.to_string() / "print-ready.pdf").string();
      std::ofstream(*prepared) << orvane::testing::make_pdf();
    }
    exec(
        "INSERT INTO jobs (id, original_name, source_path, prepared_path, mime_type, size, "
        "printer, "
        "media, sides, fit_to_page, color, copies, status, status_message, created_at, updated_at) "
        "VALUES (?1, 'a.pdf', ?2, ?3, 'application/pdf', 10, 'Test_Printer', 'A4', 'one-sided', 0, "
        "0, 1, ?4, 'msg', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')",
        {id.to_string(), source.string(), prepared, status});
    return id;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return run_to_end(io_, std::move(task));
  }
  Result<vivo::ApiResponse> run(vivo::ApiResult operation) {
    return run_operation(io_, std::move(operation));
  }

  // Every event published since the last call, as (kind, data).
  std::vector<std::pair<std::string, json>> events() {
    std::vector<std::pair<std::string, json>> out;
    while (auto received = receiver_->try_receive()) {
      if (auto* event = std::get_if<events::ServerEvent>(&*received)) {
        out.emplace_back(event->name, json::parse(*event->data));
      }
    }
    return out;
  }

  // Every job id waiting in the print queue.
  std::vector<Uuid> queued() {
    std::vector<Uuid> ids;
    while (auto id = state_->unclaimed_queue_receiver->try_receive()) ids.push_back(*id);
    return ids;
  }

  asio::io_context io_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<ApiImpl> api_;
  std::optional<events::EventReceiver> receiver_;
  vivo::CallerIdentity admin_{vivo::CallerIdentity::admin({})};
  vivo::CallerIdentity device_{vivo::CallerIdentity::device({})};
};

TEST_F(JobEventsTest, DeletePublishesOneJobDeletedEventAfterRemovingTheFiles) {
  const Uuid id = add_job("completed", true);
  const fs::path outside = dir_ / "outside.pdf";
  std::ofstream(outside) << "keep me";
  const Uuid linked = add_job("failed");
  const fs::path link = *data_dir_ / "inbox" / "link.pdf";
  fs::create_symlink(outside, link);
  exec("UPDATE jobs SET source_path = ?1 WHERE id = ?2", {link.string(), linked.to_string()});

  auto refused = run(api_->delete_job(vivo::Call{device_, "h", {}}, id));
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 401u);
  auto deleted = run(api_->delete_job(vivo::Call{admin_, "h", {}}, id));
  ASSERT_TRUE(deleted.ok()) << deleted.error().report();
  EXPECT_EQ(deleted->status, 204u);
  EXPECT_FALSE(fs::exists(*data_dir_ / "prepared" / id.to_string()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_events WHERE job_id = ?1", {id.to_string()}), 0);
  const auto published = events();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, "job-deleted");
  EXPECT_EQ(published[0].second, json({{"id", id.to_string()}}));

  // A link in "inbox" that points outside: the link and its target stay.
  ASSERT_EQ(run(api_->delete_job(vivo::Call{admin_, "h", {}}, linked))->status, 204u);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(JobEventsTest, AReadyJobIsQueuedOnceEvenWhenPrintedTwice) {
  const Uuid id = add_job("ready");
  auto first = run(api_->retry_job(vivo::Call{device_, "h", {}}, id));
  auto second = run(api_->retry_job(vivo::Call{device_, "h", {}}, id));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->status, 202u);
  EXPECT_EQ(second->status, 409u);
  EXPECT_EQ(queued(), std::vector<Uuid>{id});
  const auto published = events();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].second["status"], "queued");
}

TEST_F(JobEventsTest, CancellingAFinishedJobChangesAndPublishesNothing) {
  const Uuid finished = add_job("completed");
  const Uuid waiting = add_job("ready");
  auto unchanged = run(api_->cancel_job(vivo::Call{device_, "h", {}}, finished));
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->status, 200u);
  EXPECT_EQ(text("SELECT status FROM jobs WHERE id = ?1", {finished.to_string()}), "completed");
  EXPECT_TRUE(events().empty());
  auto cancelled = run(api_->cancel_job(vivo::Call{device_, "h", {}}, waiting));
  ASSERT_TRUE(cancelled.ok());
  const auto published = events();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].second["status"], "cancelled");
}

// A row of an older store may be "submitted" or "printing" without a request
// id: CUPS holds nothing of it to withdraw, so the cancel only marks it.
TEST_F(JobEventsTest, AJobInCupsStatesWithoutRequestIdIsCancelled) {
  for (const char* status : {"submitted", "printing"}) {
    SCOPED_TRACE(status);
    const Uuid id = add_job(status);
    auto answer = run(api_->cancel_job(vivo::Call{device_, "h", {}}, id));
    ASSERT_TRUE(answer.ok()) << answer.error().report();
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(
        text("SELECT status || '|' || status_message FROM jobs WHERE id = ?1", {id.to_string()}),
        "cancelled|已取消");
    const auto published = events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].second["status"], "cancelled");
  }
}

// The cancel reaches CUPS through the state's services: the withdrawal comes
// first, and a job that CUPS did not let go stays as it was.
TEST_F(JobEventsTest, AJobInCupsIsWithdrawnThroughTheServicesBeforeItIsCancelled) {
  const Uuid id = add_job("submitted");
  exec("UPDATE jobs SET request_id = 'Test_Printer-7' WHERE id = ?1", {id.to_string()});
  std::vector<process::CommandSpec> ran;
  bool withdrawn = false;
  state_->services.run = [&](process::CommandSpec spec) -> asio::awaitable<process::CommandResult> {
    ran.push_back(spec);
    if (!withdrawn) co_return Error("cancel: 无法取消打印任务");
    process::CommandOutput output;
    output.success = true;
    co_return output;
  };

  auto refused = run(api_->cancel_job(vivo::Call{device_, "h", {}}, id));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(text("SELECT status FROM jobs WHERE id = ?1", {id.to_string()}), "submitted");
  EXPECT_TRUE(events().empty());

  withdrawn = true;
  auto cancelled = run(api_->cancel_job(vivo::Call{device_, "h", {}}, id));
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().report();
  EXPECT_EQ(text("SELECT status FROM jobs WHERE id = ?1", {id.to_string()}), "cancelled");
  const auto published = events();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].second["status"], "cancelled");
  ASSERT_EQ(ran.size(), 2u);
  for (const auto& spec : ran) {
    EXPECT_EQ(spec.program.string(), "/usr/bin/cancel");
    EXPECT_EQ(spec.args, std::vector<std::string>{"Test_Printer-7"});
  }
}

TEST_F(JobEventsTest, ADownloadServesOnlyFilesInsideTheDataFolder) {
  const Uuid inside = add_job("completed");
  auto sent = run(api_->download_job_file(vivo::Call{device_, "h", {}}, inside));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->status, 200u);
  const auto* body = std::get_if<vivo::StreamBody>(&sent->body);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->stream->size(), orvane::testing::make_pdf().size());

  // An imported job may name a file anywhere: it is not served.
  const Uuid outside = add_job("completed");
  const fs::path elsewhere = dir_ / "elsewhere.pdf";
  std::ofstream(elsewhere) << "private";
  exec("UPDATE jobs SET source_path = ?1 WHERE id = ?2", {elsewhere.string(), outside.to_string()});
  auto refused = run(api_->download_job_file(vivo::Call{device_, "h", {}}, outside));
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 404u);
}

// What a download sends and what a reprint copies, by where the job's files
// lie: a file outside the data folder (an imported job's, or one behind a
// link) is neither sent nor copied, and the file inside stands in for it
// where it can.
TEST_F(JobEventsTest, DownloadsAndReprintsUseOnlyFilesInsideTheDataFolder) {
  const fs::path outside = dir_ / "outside.pdf";
  std::ofstream(outside) << "private file outside the data folder";
  const fs::path link = *data_dir_ / "prepared" / "link.pdf";
  fs::create_symlink(outside, link);
  const fs::path gone = *data_dir_ / "prepared" / "gone.pdf";
  const std::string source_bytes = orvane::testing::make_pdf();
  const std::string prepared_bytes = "%PDF-1.4 prepared";

  enum class Place { inside, outside, link, gone };
  struct Case {
    const char* name;
    Place source;
    Place prepared;
    unsigned download;     // 200 or 404
    std::string sent;      // the bytes a 200 sends
    unsigned reprint;      // 202 or 409
    bool prepared_copied;  // the reprint has a prepared copy
  };
  const Case cases[] = {
      {"both inside", Place::inside, Place::inside, 200, prepared_bytes, 202, true},
      {"prepared outside", Place::inside, Place::outside, 200, source_bytes, 202, false},
      {"prepared behind a link", Place::inside, Place::link, 200, source_bytes, 202, false},
      {"prepared gone", Place::inside, Place::gone, 200, source_bytes, 202, false},
      {"source outside", Place::outside, Place::inside, 200, prepared_bytes, 409, false},
      {"source behind a link", Place::link, Place::gone, 404, "", 409, false},
      {"both outside", Place::outside, Place::link, 404, "", 409, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid id = add_job("completed", true);
    const auto path_of = [&](Place place, const char* column) {
      const auto stored =
          text(std::string("SELECT ") + column + " FROM jobs WHERE id = ?1", {id.to_string()});
      switch (place) {
        case Place::inside:
          return fs::path(*stored);
        case Place::outside:
          return outside;
        case Place::link:
          return link;
        case Place::gone:
          return gone;
      }
      return fs::path();
    };
    const fs::path source = path_of(c.source, "source_path");
    const fs::path prepared = path_of(c.prepared, "prepared_path");
    std::ofstream(*text("SELECT prepared_path FROM jobs WHERE id = ?1", {id.to_string()}))
        << prepared_bytes;
    exec("UPDATE jobs SET source_path = ?2, prepared_path = ?3 WHERE id = ?1",
         {id.to_string(), source.string(), prepared.string()});

    auto sent = run(api_->download_job_file(vivo::Call{device_, "h", {}}, id));
    ASSERT_TRUE(sent.ok()) << sent.error().report();
    EXPECT_EQ(sent->status, c.download);
    if (const auto* body = std::get_if<vivo::StreamBody>(&sent->body)) {
      std::string bytes;
      for (;;) {
        auto piece = run(body->stream->next());
        ASSERT_TRUE(piece.ok());
        if (piece->empty()) break;
        bytes += *piece;
      }
      EXPECT_EQ(bytes, c.sent);
    }

    auto reprinted = run(api_->retry_job(vivo::Call{device_, "h", {}}, id));
    ASSERT_TRUE(reprinted.ok()) << reprinted.error().report();
    EXPECT_EQ(reprinted->status, c.reprint);
    const std::string new_job = "FROM jobs WHERE reprint_of_job_id = ?1";
    EXPECT_EQ(count("SELECT COUNT(*) " + new_job, {id.to_string()}), c.reprint == 202 ? 1 : 0);
    EXPECT_EQ(text("SELECT prepared_path " + new_job, {id.to_string()}).has_value(),
              c.prepared_copied);
    if (c.reprint == 409) {
      const auto* body = std::get_if<vivo::JsonBody>(&reprinted->body);
      ASSERT_NE(body, nullptr);
      EXPECT_EQ(*body->write(), R"({"error":"原文件已经不存在，无法再次打印"})");
    }
  }
}

// A cursor names an instant and an id: the instant written with another
// offset or with more fraction digits than a nanosecond needs continues from
// the same place as the server's own cursor.
TEST_F(JobEventsTest, ACursorNamesItsInstantHoweverItsTimeIsWritten) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(new_uuid_v4().to_string());
  std::sort(ids.rbegin(), ids.rend());  // the list's order: same time, id descending
  for (const auto& id : ids)
    insert_job(id, "completed", std::nullopt, "2024-05-01T08:30:00.123456789+00:00");
  const auto page = [&](std::optional<std::string> cursor) {
    auto answer = run(api_->list_jobs(vivo::Call{device_, "h", {}},
                                      vivo::ListJobsQuery{std::nullopt, std::move(cursor), 1}));
    EXPECT_TRUE(answer.ok());
    const auto* body = answer.ok() ? std::get_if<vivo::JsonBody>(&answer->body) : nullptr;
    if (body == nullptr) return json();
    return json::parse(*body->write());
  };
  const json first = page(std::nullopt);
  ASSERT_EQ(first["jobs"][0]["id"], ids[0]);
  const auto after_first = [&](const std::string& time) {
    return base64url_encode(time + "|" + ids[0]);
  };
  const std::pair<const char*, std::string> cursors[] = {
      {"the server's own", first["nextCursor"].get<std::string>()},
      {"Z", after_first("2024-05-01T08:30:00.123456789Z")},
      {"another offset", after_first("2024-05-01T16:30:00.123456789+08:00")},
      {"12 digits", after_first("2024-05-01T08:30:00.123456789999Z")},
      {"30 digits", after_first("2024-05-01T08:30:00.123456789" + std::string(21, '0') + "+00:00")},
  };
  for (const auto& [name, cursor] : cursors) {
    const json next = page(cursor);
    ASSERT_TRUE(next.contains("jobs")) << name << " " << next.dump();
    ASSERT_EQ(next["jobs"].size(), 1u) << name;
    EXPECT_EQ(next["jobs"][0]["id"], ids[1]) << name;
  }
}

class UploadEventsTest : public JobEventsTest {
 protected:
  void SetUp() override {
    JobEventsTest::SetUp();
    auto settings = database::blocking::load_settings(db_);
    ASSERT_TRUE(settings.ok());
    settings->printer = orvane::testing::PrivateCups::QUEUE;
    settings->auto_print = true;
    auto lock = database::blocking::lock_database(db_);
    ASSERT_TRUE(database::blocking::save_settings(lock->connection(), *settings).ok());
  }

  Result<vivo::ApiResponse> upload(const orvane::testing::MultipartForm& form) {
    vivo::testing::StringBody body(form.body(), 1000);
    vivo::MultipartReader reader(body, form.boundary());
    return run(api_->upload_files(vivo::Call{device_, "h", {}}, reader));
  }

  orvane::testing::PrivateCups cups_;
};

TEST_F(UploadEventsTest, EachJobIsPublishedThenQueuedAndARefusedUploadLeavesNeither) {
  orvane::testing::MultipartForm refused;
  refused.file("files", "a.pdf", orvane::testing::make_pdf()).file("files", "b.txt", "x");
  auto answer = upload(refused);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 400u);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 0);

  orvane::testing::MultipartForm form;
  form.file("files", "a.pdf", orvane::testing::make_pdf())
      .file("files", "b.png", orvane::testing::make_png());
  answer = upload(form);
  ASSERT_TRUE(answer.ok()) << answer.error().report();
  EXPECT_EQ(answer->status, 202u);
  const auto published = events();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].second["originalName"], "a.pdf");
  EXPECT_EQ(published[1].second["originalName"], "b.png");
  const auto ids = queued();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].to_string(), published[0].second["id"]);
  EXPECT_EQ(ids[1].to_string(), published[1].second["id"]);
}

// A cancel that reaches CUPS after CUPS has ended the job but before the
// tracking has noticed (it asks every two seconds; here it never runs): CUPS
// refuses to cancel what has ended, and the job takes the end that CUPS
// reports, as the tracking writes it.
class CancelInCupsTest : public JobEventsTest {
 protected:
  // Prints a one-page PDF on the private scheduler, held when asked; gives
  // its request id ("Test_Printer-N").
  std::string print(bool held) {
    const fs::path pdf = dir_ / "one.pdf";
    std::ofstream(pdf, std::ios::binary) << orvane::testing::make_pdf(1);
    orvane::testing::ChildOptions options;
    options.args = {"-d", orvane::testing::PrivateCups::QUEUE};
    if (held) options.args.insert(options.args.end(), {"-H", "hold"});
    options.args.push_back(pdf.string());
    options.env = {{"CUPS_SERVER", cups_.server()}, {"LC_ALL", "C"}};
    const auto printed =
        orvane::testing::run_child("/usr/bin/lp", options, std::chrono::seconds(30));
    EXPECT_EQ(printed.exit_status, 0) << printed.err;
    const std::string prefix = "request id is ";
    const auto start = printed.out.find(prefix);
    if (start == std::string::npos) return "";
    const auto end = printed.out.find(' ', start + prefix.size());
    return printed.out.substr(start + prefix.size(), end - start - prefix.size());
  }

  // Waits (30 s at most) until CUPS reports the job in `state`.
  bool reaches(const std::string& request_id, const std::string& state) {
    const int number = std::stoi(request_id.substr(request_id.rfind('-') + 1));
    return orvane::testing::eventually(
        [&] { return cups_.job_attributes(number)["job-state"] == state; },
        std::chrono::seconds(30));
  }

  orvane::testing::PrivateCups cups_;
};

TEST_F(CancelInCupsTest, AJobThatCupsHasEndedTakesItsEndFromCups) {
  const std::string completed = print(false);
  const std::string withdrawn = print(true);
  ASSERT_EQ(cups_.tool("/usr/bin/cancel", withdrawn), 0);
  ASSERT_TRUE(reaches(completed, "completed"));
  ASSERT_TRUE(reaches(withdrawn, "canceled"));

  struct Case {
    const char* name;
    std::string request_id;
    std::string ended;  // status|message
  };
  const Case cases[] = {
      {"completed by CUPS", completed, "completed|系统报告打印完成"},
      {"cancelled in CUPS by someone else", withdrawn, "cancelled|系统打印任务已取消"},
      {"unknown to CUPS", std::string(orvane::testing::PrivateCups::QUEUE) + "-4242",
       "cancelled|已取消"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid id = add_job("printing");
    exec("UPDATE jobs SET request_id = ?2 WHERE id = ?1", {id.to_string(), c.request_id});
    auto answer = run(api_->cancel_job(vivo::Call{device_, "h", {}}, id));
    ASSERT_TRUE(answer.ok()) << answer.error().report();
    EXPECT_EQ(answer->status, 200u);
    const auto* body = std::get_if<vivo::JsonBody>(&answer->body);
    ASSERT_NE(body, nullptr);
    const json job = json::parse(*body->write())["job"];
    EXPECT_EQ(job["status"].get<std::string>() + "|" + job["statusMessage"].get<std::string>(),
              c.ended);
    EXPECT_EQ(
        text("SELECT status || '|' || status_message FROM jobs WHERE id = ?1", {id.to_string()}),
        c.ended);
    EXPECT_EQ(text("SELECT status || '|' || message FROM job_events WHERE job_id = ?1 "
                   "ORDER BY id DESC LIMIT 1",
                   {id.to_string()}),
              c.ended);
    const auto published = events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].second["status"], job["status"]);
  }
}

}  // namespace
}  // namespace orvane::api::testing
