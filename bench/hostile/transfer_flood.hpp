// A hostile client that holds hundreds of transfers with one device's token: slow downloads of
// a large job file (each read at 2 KB/s once its answer has come) and uploads that send their
// file at 2 KB/s, above the server's slowness rule. A connection whose transfer is refused is
// opened again after the retry time the server names (10 s), as the apps do; one that ends
// otherwise (closed by the server to make room, say) at once. And the memory that one slow
// download costs the server, measured with many devices' downloads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hostile/hostile_loads.hpp"

namespace orvane::testing {
class ServerFixture;
}

namespace orvane::bench {

// What the flood's requests were answered, by status (0: closed before an answer).
class AnswerTally {
 public:
  void add(int status);
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::map<int, long> counts_;
};

// `count` connections that each send `request` and move bytes at `bytes_per_second` (what that
// means is the subclass's), noting the status of each answer.
class PacedConnections : public PolledConnections {
 public:
  std::size_t per_second() const { return bytes_per_second_; }
  const AnswerTally& answers() const { return answers_; }
  // Waits until `wanted` answers' statuses have come or `patience` passes; gives how many have.
  std::size_t wait_answered(std::size_t wanted, std::chrono::milliseconds patience) const;

 protected:
  PacedConnections(unsigned short port, std::size_t count, std::string request,
                   std::size_t bytes_per_second);

  // Connection `index` begins a new request.
  void begin(std::size_t index);
  // Notes bytes that came on connection `index`: its answer's status, once it has come.
  void note_answer(std::size_t index, std::string_view bytes);
  // The status of connection `index`'s answer; 0 while it has not come.
  int status(std::size_t index) const { return status_[index]; }
  // The bytes each connection may move since the last round that moved any; 0 for none yet.
  std::size_t earned();

  void on_ended(std::size_t index) override;
  // A connection whose transfer was refused waits the retry time the server names; any other is
  // opened again at once.
  std::chrono::milliseconds reopen_delay(std::size_t index) const override;

  const std::string request_;

 private:
  std::size_t bytes_per_second_;
  std::chrono::steady_clock::time_point last_round_;
  std::vector<int> status_;
  std::vector<std::string> head_;  // what came before the status line was whole
  AnswerTally answers_;
  std::atomic<std::size_t> answered_{0};
};

// Connections that each send `request` (which asks the server to close after its answer) and
// then read its answer at the pace: downloads that a slow client takes.
class SlowReaders : public PacedConnections {
 public:
  SlowReaders(unsigned short port, std::size_t count, std::string request,
              std::size_t bytes_per_second);
  ~SlowReaders() override;

  std::string summary() const override;

 private:
  bool on_established(std::size_t index, int fd) override;
  void on_received(std::size_t index, std::string_view bytes) override;
  void on_round() override;
  bool reading(std::size_t index) const override;

  std::vector<std::int64_t> allowance_;  // bytes each may read now
};

// Connections that each send an upload's head and form at once up to its file, then the rest at
// the pace, opened again once the server has answered and closed.
class PacedUploads : public PacedConnections {
 public:
  PacedUploads(unsigned short port, std::size_t count, std::string request,
               std::size_t bytes_per_second);
  ~PacedUploads() override;

  std::string summary() const override;

 private:
  bool on_established(std::size_t index, int fd) override;
  void on_received(std::size_t index, std::string_view bytes) override;
  void on_round() override;

  std::size_t head_size_;
  std::vector<std::size_t> sent_;
};

// Slow downloads and paced uploads of one device, together.
class TransferFlood : public HostileLoad {
 public:
  TransferFlood(std::unique_ptr<SlowReaders> downloads, std::unique_ptr<PacedUploads> uploads);
  void stop() override;
  std::string summary() const override;

 private:
  std::unique_ptr<SlowReaders> downloads_;
  std::unique_ptr<PacedUploads> uploads_;
};

// One device's flood: `downloads` slow downloads of a job file of `file_size` bytes it has just
// uploaded and `uploads` uploads of a 1 MB PDF, each at 2 KB/s; started once most downloads
// have had an answer (or a few seconds have passed).
std::unique_ptr<HostileLoad> start_transfer_flood(const testing::ServerFixture& server,
                                                  std::size_t downloads, std::size_t uploads,
                                                  std::size_t file_size);

// What one slow download costs the server: its resident memory before `count` devices each hold
// a download of a large job file that they never read, with them (once each has its answer's
// head) and once they have gone.
struct DownloadMemory {
  std::size_t held = 0;  // downloads whose 200 came
  std::uint64_t at_rest_bytes = 0;
  std::uint64_t holding_bytes = 0;
  std::uint64_t after_bytes = 0;
};
DownloadMemory measure_slow_downloads(testing::ServerFixture& server, std::size_t count,
                                      std::size_t file_size);

// The request of a download of job `id`'s file with `token`, closed after its answer.
std::string download_request(const std::string& id, const std::string& token);
// A 202 upload of a PDF of `file_size` bytes with `token`: its job's id (an exception otherwise).
std::string upload_large_pdf(const testing::ServerFixture& server, const std::string& token,
                             std::size_t file_size);

}  // namespace orvane::bench
