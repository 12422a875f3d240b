/*
 * Drives the load of the soak test and records what each client sees. run_load starts one thread
 * per client: the lowest indices watch event streams, the rest loop over random uploads and reads
 * until the end time. Uploaded jobs go into the shared JobBook, which guards its state with a
 * mutex and supplies the ids for later detail and download requests. Each thread writes a Tally of
 * its own, and these are merged only after the threads have been joined. JobBook::start_phase has
 * to run before a load, because uploads are refused while the budget is zero.
 */
#include "e2e/soak_load.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "integration/image_to_pdf/picture_makers.hpp"
#include "support/sample_documents.hpp"

namespace orvane::soak {
namespace {

using nlohmann::json;
using testing::Headers;
using testing::HttpAnswer;
using testing::HttpConnection;
using namespace std::chrono_literals;

constexpr std::size_t MAX_SAMPLES = 20;

// The kind of a failed exchange, from the words of the client's error.
std::string failure_kind(std::string_view what) {
  // Connect errors are tested first, so a text that says both "connect failed" and "timed out"
  // counts as a failed connect, not as a read timeout.
  if (what.find("connect failed") != std::string_view::npos) {
    return what.find("refused") != std::string_view::npos ? "connection refused" : "connect failed";
  }
  if (what.find("timed out") != std::string_view::npos) return "timeout";
  if (what.find("closed") != std::string_view::npos) return "connection closed or reset";
  return "malformed answer";
}

std::string jpeg_picture() {
  const auto bytes = image_to_pdf_test::make_jpeg(16, 16, image_to_pdf_test::solid({40, 90, 200}));
  return {bytes.begin(), bytes.end()};
}

// One client of the load: its credential, its connection (kept alive or one
// per request) and its tally.
class Client {
 public:
  // The credentials must not be empty, since the index is taken modulo their number; with 50 of
  // them, clients 3 and 53 share one. The seed depends only on the index (client 3 gets 3 * 7919 +
  // 17 = 23774), so a client draws the same random numbers in every run. The target and the tally
  // are held by reference and must outlive the client.
  Client(const LoadTarget& target, std::size_t index, bool keep_alive, Tally& tally)
      : target_(target),
        credential_(target.credentials[index % target.credentials.size()]),
        index_(index),
        keep_alive_(keep_alive),
        tally_(tally),
        random_(static_cast<std::mt19937::result_type>(index * 7919 + 17)) {}

  // One request of `kind`; the answer, or none after a failed exchange or an
  // answer of another status than `expected` (both counted as errors).
  std::optional<HttpAnswer> call(const std::string& kind, int expected, std::string_view method,
                                 const std::string& path, Headers extra = {},
                                 std::string_view body = {}) {
    // Counted before anything is sent, so the requests can outnumber the answers counted by status
    // when exchanges fail.
    ++tally_.requests[kind];
    Headers headers = credential_;
    headers.insert(headers.end(), extra.begin(), extra.end());
    if (!keep_alive_) headers.emplace_back("connection", "close");
    try {
      if (!connection_) {
        connection_ = std::make_unique<HttpConnection>(target_.port, target_.read_timeout);
      }
      connection_->send(testing::request_text(method, path, headers, body));
      HttpAnswer answer = connection_->read_answer();
      ++tally_.statuses[answer.status];
      // Done before the status check, so that a connection the server is closing is dropped after
      // an unexpected status too, and the next call opens a new one.
      if (!keep_alive_ || answer.header("connection") == "close") connection_.reset();
      if (answer.status != expected) {
        tally_.error("unexpected status",
                     fmt::format("{} {} {}: {}", kind, path, answer.status, answer.body));
        return std::nullopt;
      }
      return answer;
    } catch (const std::exception& e) {
      // After a failure part of an answer may still be unread, and the next call would take it for
      // its own. The failed request is not repeated.
      connection_.reset();
      tally_.error(failure_kind(e.what()), fmt::format("{} {}: {}", kind, path, e.what()));
      return std::nullopt;
    }
  }

  // One step of the mix: mostly reads, an upload when the pace allows it.
  void step(JobBook& book) {
    // 0 tries an upload, 1 to 4 list, 5 to 7 read a detail, 8 and 9 download. A 0 whose upload the
    // pace refuses falls through to the list, and so does every read while the book is still
    // empty.
    const unsigned dice = random_() % 10;
    if (dice == 0 && upload(book)) return;
    auto job = book.pick(random_);
    if (dice <= 4 || !job) {
      list();
    } else if (dice <= 7) {
      detail(*job);
    } else {
      download(*job);
    }
  }

  std::mt19937& random() { return random_; }

 private:
  // False means only that the pace refused the upload and nothing was sent, so step makes a read
  // instead. A failed or wrong answer still gives true, and its reserved jobs are not handed back
  // to the budget.
  bool upload(JobBook& book) {
    const std::size_t files = 1 + random_() % 3;
    if (!book.reserve(files)) return false;
    testing::MultipartForm form;
    std::vector<UploadedJob> made;
    for (std::size_t i = 0; i < files; ++i) {
      UploadedJob job;
      const unsigned kind = random_() % 8;
      // Unique within one load, such as "7-3" for the third file of client 7. Each load makes new
      // clients that count from 1 again, so names can repeat between phases and only the id
      // identifies a job.
      const std::string stem = fmt::format("{}-{}", index_, ++uploads_);
      if (kind == 0) {
        job.name = "照片 " + stem + ".png";
        job.content = testing::make_png();
        form.file("files", job.name, job.content, "image/png");
      } else if (kind == 1) {
        job.name = "照片 " + stem + ".jpg";
        job.content = jpeg_picture();
        form.file("files", job.name, job.content, "image/jpeg");
      } else {
        job.name = "报告 " + stem + ".pdf";
        job.content = testing::make_pdf(1 + static_cast<int>(random_() % 3));
        form.file("files", job.name, job.content, "application/pdf");
      }
      made.push_back(std::move(job));
    }
    // Copies do not add jobs: the answer must still hold exactly one job per file.
    if (random_() % 4 == 0) form.text("copies", "2");
    auto answer = call("upload", 202, "POST", "/api/upload",
                       {{"content-type", form.content_type()}}, form.body());
    if (!answer) return true;
    // With exceptions turned off, invalid JSON gives a discarded value, which is recorded below as
    // a wrong body.
    const json body = json::parse(answer->body, nullptr, false);
    if (body.is_discarded() || !body.contains("jobs") || body["jobs"].size() != files) {
      tally_.error("wrong body", "upload: " + answer->body);
      return true;
    }
    // Jobs are matched to files by position, and the name confirms the match. An entry with
    // another name stays out of the book, so no client asks for it later.
    for (std::size_t i = 0; i < files; ++i) {
      const json& job = body["jobs"][i];
      if (job.value("originalName", "") != made[i].name) {
        tally_.error("wrong body", "upload: " + job.dump());
        continue;
      }
      made[i].id = job["id"].get<std::string>();
      book.add(std::move(made[i]));
    }
    return true;
  }

  // A few pages of the list, newest first; no page may repeat a job.
  void list() {
    static constexpr int LIMITS[] = {5, 20, 50};
    const int limit = LIMITS[random_() % 3];
    const std::string filter = random_() % 4 == 0 ? "&status=completed" : "";
    // Holds the ids of all pages of this walk. Other clients may add jobs between two pages, and
    // even then a repeated id counts as an error.
    std::set<std::string> seen;
    std::string cursor;
    // At most three pages keep a step short: with a limit of 5 it sees no more than 15 jobs, even
    // if the cursor leads further.
    for (int page = 0; page < 3; ++page) {
      std::string path = fmt::format("/api/jobs?limit={}{}", limit, filter);
      if (!cursor.empty()) path += "&cursor=" + cursor;
      auto answer = call("list", 200, "GET", path);
      if (!answer) return;
      const json body = json::parse(answer->body, nullptr, false);
      if (body.is_discarded() || !body.contains("jobs") || !body.contains("nextCursor") ||
          body["jobs"].size() > static_cast<std::size_t>(limit)) {
        tally_.error("wrong body", "list: " + answer->body.substr(0, 200));
        return;
      }
      for (const auto& job : body["jobs"]) {
        if (!seen.insert(job["id"].get<std::string>()).second) {
          tally_.error("wrong body", "list: a job on two pages: " + job["id"].dump());
          return;
        }
      }
      if (body["nextCursor"].is_null()) return;
      cursor = body["nextCursor"].get<std::string>();
    }
  }

  void detail(const UploadedJob& job) {
    auto answer = call("detail", 200, "GET", "/api/jobs/" + job.id);
    if (!answer) return;
    const json body = json::parse(answer->body, nullptr, false);
    if (body.is_discarded() || !body.contains("job") || body["job"].value("id", "") != job.id ||
        !body.contains("events") || body["events"].empty()) {
      tally_.error("wrong body", "detail: " + answer->body.substr(0, 200));
    }
  }

  // The file is what was uploaded, or its prepared PDF once there is one.
  void download(const UploadedJob& job) {
    auto answer = call("download", 200, "GET", "/api/jobs/" + job.id + "/file");
    if (!answer) return;
    // A picture not yet converted must come back byte for byte. The client never held the bytes of
    // a prepared copy, so that one is recognised by its PDF signature alone.
    if (answer->body != job.content && !answer->body.starts_with("%PDF-")) {
      tally_.error("wrong body", fmt::format("download {}: {} bytes", job.id, answer->body.size()));
    }
  }

  const LoadTarget& target_;
  Headers credential_;
  std::size_t index_;
  bool keep_alive_;
  Tally& tally_;
  std::mt19937 random_;
  // Null while no connection is open; call then makes one before sending.
  std::unique_ptr<HttpConnection> connection_;
  std::size_t uploads_ = 0;
};

// Clients with an even index keep their connection alive. The end is checked only between steps,
// so a step already begun finishes after it, with up to three requests for a list.
void run_requests(const LoadTarget& target, JobBook& book, std::size_t index, Clock::time_point end,
                  Tally& tally) {
  Client client(target, index, index % 2 == 0, tally);
  while (Clock::now() < end) {
    client.step(book);
    // A short pause, as a person's client makes between requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(client.random()() % 20));
  }
}

// Event streams, one after another, each held open for 2 to 6 seconds and
// read as events come: "connected" first, then whatever is published.
void run_watcher(const LoadTarget& target, std::size_t index, Clock::time_point end, Tally& tally) {
  std::mt19937 random(static_cast<std::mt19937::result_type>(index * 104729 + 3));
  const Headers& credential = target.credentials[index % target.credentials.size()];
  while (Clock::now() < end) {
    // The window lasts 2000 to 5999 ms, cut short at the end of the load.
    const auto close_at =
        std::min(end, Clock::now() + std::chrono::milliseconds(2000 + random() % 4000));
    ++tally.requests["events"];
    testing::EventStreamClient stream(target.port, "/api/events", credential);
    if (stream.status() == 0) {
      tally.error("event stream not opened", "no answer head in time");
      // Without this pause a server that does not answer would be asked again in a tight loop.
      std::this_thread::sleep_for(100ms);
      continue;
    }
    ++tally.statuses[stream.status()];
    if (stream.status() != 200) {
      tally.error("unexpected status", fmt::format("events {}", stream.status()));
      continue;
    }
    // This wait follows the read timeout, not the window, so a slow first event can hold the
    // watcher beyond close_at.
    auto first = stream.next(target.read_timeout);
    if (!first || first->name != "connected") {
      tally.error("wrong first event", first ? first->name : "none");
      continue;
    }
    ++tally.events[first->name];
    for (;;) {
      const auto now = Clock::now();
      if (now >= close_at) break;
      auto event =
          stream.next(std::chrono::duration_cast<std::chrono::milliseconds>(close_at - now));
      // The time left tells a quiet window from a broken stream: with 100 ms to go it is a normal
      // close, with 500 ms to go an error.
      if (!event) {
        // Nothing came until the window closed, or the stream ended early.
        if (Clock::now() + 200ms < close_at) tally.error("event stream ended early", "");
        break;
      }
      ++tally.events[event->name];
    }
  }
}

}  // namespace

// Every error is counted, but only the first MAX_SAMPLES are kept in words, with the detail cut to
// 300 bytes so that a long answer body cannot flood the summary.
void Tally::error(const std::string& kind, const std::string& detail) {
  ++errors[kind];
  if (samples.size() < MAX_SAMPLES) samples.push_back(kind + ": " + detail.substr(0, 300));
}

void Tally::merge(const Tally& other) {
  for (const auto& [k, n] : other.requests) requests[k] += n;
  for (const auto& [k, n] : other.statuses) statuses[k] += n;
  for (const auto& [k, n] : other.errors) errors[k] += n;
  for (const auto& [k, n] : other.events) events[k] += n;
  // The cap holds for the merged tally too, so the samples of tallies merged first take the
  // places.
  for (const auto& s : other.samples) {
    if (samples.size() < MAX_SAMPLES) samples.push_back(s);
  }
}

std::uint64_t Tally::error_count() const {
  std::uint64_t n = 0;
  for (const auto& [kind, count] : errors) n += count;
  return n;
}

// Restarts the pace but keeps the jobs, so clients of a later phase also read jobs of earlier
// ones. Budget left over from the last phase is not carried on.
void JobBook::start_phase(Clock::time_point end, std::size_t budget) {
  std::lock_guard lock(mutex_);
  start_ = Clock::now();
  end_ = end;
  budget_ = budget;
  reserved_ = 0;
}

bool JobBook::reserve(std::size_t count) {
  std::lock_guard lock(mutex_);
  const double span = std::chrono::duration<double>(end_ - start_).count();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  // A phase without length releases its whole budget at once, which also avoids a division by
  // zero.
  const double share = span > 0 ? std::clamp(elapsed / span, 0.0, 1.0) : 1.0;
  const auto allowed = static_cast<std::size_t>(static_cast<double>(budget_) * share);
  // All or nothing. With a budget of 15 over 15 s, 4.5 s in, the share is 0.3 and 4 jobs are
  // allowed: if 3 are reserved, one more is granted but two are refused.
  if (reserved_ + count > allowed) return false;
  reserved_ += count;
  return true;
}

void JobBook::add(UploadedJob job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

std::optional<UploadedJob> JobBook::pick(std::mt19937& random) const {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  // Returns a copy, because another thread's add may reallocate the vector as soon as the lock is
  // released.
  return jobs_[random() % jobs_.size()];
}

std::vector<UploadedJob> JobBook::all() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

Tally run_load(const LoadTarget& target, JobBook& book, std::size_t clients, std::size_t watchers,
               Clock::time_point end) {
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<Tally> tallies(clients);
  std::vector<std::thread> threads;
  threads.reserve(clients);
  for (std::size_t i = 0; i < clients; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before this function returns.
    threads.emplace_back([&, i] {
      if (i < watchers) {
        run_watcher(target, i, end, tallies[i]);
      } else {
        run_requests(target, book, i, end, tallies[i]);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Tally total;
  for (const auto& tally : tallies) total.merge(tally);
  return total;
}

// Walks as the first credential on one kept-alive connection. After an error the map holds only
// what was read so far, so the caller has to look at the tally to tell a partial list from a whole
// one.
std::map<std::string, json> list_all_jobs(const LoadTarget& target, Tally& tally, int limit) {
  Client client(target, 0, true, tally);
  std::map<std::string, json> jobs;
  std::string cursor;
  for (;;) {
    std::string path = fmt::format("/api/jobs?limit={}", limit);
    if (!cursor.empty()) path += "&cursor=" + cursor;
    auto answer = client.call("list", 200, "GET", path);
    if (!answer) return jobs;
    const json body = json::parse(answer->body, nullptr, false);
    if (body.is_discarded() || !body.contains("jobs") || !body.contains("nextCursor")) {
      tally.error("wrong body", "list: " + answer->body.substr(0, 200));
      return jobs;
    }
    for (const auto& job : body["jobs"]) {
      // A repeated id also ends the walk when a cursor leads back to an earlier page, which would
      // otherwise go round without end.
      if (!jobs.emplace(job["id"].get<std::string>(), job).second) {
        tally.error("wrong body", "list: a job on two pages: " + job["id"].dump());
        return jobs;
      }
    }
    if (body["nextCursor"].is_null()) return jobs;
    cursor = body["nextCursor"].get<std::string>();
  }
}

}  // namespace orvane::soak
