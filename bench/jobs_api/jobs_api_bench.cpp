// The job API measured over loopback HTTP against the real server program,
// each figure beside its reference in the same run:
//   upload_vs_copy_throughput  a 1 GiB upload against a plain copy of the
//                            same bytes on the same disk (copy time / upload
//                            time; at least 0.7)
//   upload_rss_growth        the server's resident memory growth during that
//                            upload (at most 16 MB)
//   download_rss_growth      the same while that file is downloaded again
//                            (at most 16 MB)
//   job_list_page_100k_vs_1k one page of 50 jobs with 100,000 jobs stored
//                            against 1,000 (at most 1.5)
//   upload_20_pictures_ms_per_file
//                            a 20-file upload of small pictures, time per
//                            file, against one upload of one such picture
// Usage: jobs_api_bench [runs]   (runs of the upload and the copy, default 3)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/database.hpp"
#include "report/figure.hpp"
#include "support/process_status.hpp"
#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The size of the uploaded file. The server in bench_upload is configured with the matching limit
// of 1024 MB.
constexpr std::uint64_t GIB = 1ULL << 30;
// The block size for writing the source, for the plain copy and for the upload, so copy and upload
// read the file in equal steps.
constexpr std::size_t CHUNK = 1 << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy so that sorting leaves the caller's order alone. An even count gives the upper of
// the two middle values: four samples yield the third smallest. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

using bench::Goal;
using bench::print_figure;

// Resident memory of a process in kB.
long resident_kb(pid_t pid) { return static_cast<long>(process_status_value(pid, "VmRSS")); }

// Writes whole chunks, so a size that is not a multiple of CHUNK is rounded up. GIB is exactly
// 1024 chunks, and later code relies on that exact length.
void write_source(const fs::path& path, std::uint64_t size) {
  std::string chunk(CHUNK, '\0');
  // Fills the chunk with varied bytes instead of zeros. The shifted term changes every 512 bytes,
  // and the whole pattern repeats with each chunk.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) ^ (i >> 9));
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t done = 0; done < size; done += chunk.size())
    out.write(chunk.data(), chunk.size());
  // A stream that has failed stays failed, so one check after the loop covers the writes in it.
  if (!out) throw std::runtime_error("cannot write the source file");
}

// The reference: read the file and write it anew, chunk by chunk.
double plain_copy(const fs::path& from, const fs::path& to) {
  const auto start = Clock::now();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> buffer(CHUNK);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) break;
    // A short write counts as a failure too, since the copy would no longer hold the same bytes.
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
      throw std::runtime_error("copy failed");
    }
  }
  ::close(out);
  ::close(in);
  // The clock stops before the copy is removed, so deleting it is not charged to the copy. Nothing
  // is synced to disk, so the time covers handing the bytes to the system.
  const double elapsed = seconds_since(start);
  fs::remove(to);
  return elapsed;
}

// What one upload yields. bench_upload uses job_id to download the same file and then delete the
// job.
struct UploadRun {
  double seconds = 0;
  long rss_growth_kb = 0;
  std::string job_id;
};

// Streams the file as one form part of an upload; samples the server's
// resident memory meanwhile.
UploadRun upload_file(const ServerFixture& server, const fs::path& file) {
  // Lends only its boundary and content type. The body is sent by hand below, so the benchmark
  // never holds the whole file in memory.
  MultipartForm form;
  const std::string boundary = form.boundary();
  const std::string part_head = "--" + boundary +
                                "\r\ncontent-disposition: form-data; name=\"files\"; "
                                "filename=\"big.pdf\"\r\ncontent-type: application/pdf\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const std::uint64_t size = fs::file_size(file);
  // The content length must be known before the body is sent, and must equal what follows: the
  // part's head, the file's bytes and the closing boundary. Changing any of these strings is fine
  // as long as the sum is built from the same ones.
  const std::string head = fmt::format(
      "POST /api/upload HTTP/1.1\r\nhost: 127.0.0.1\r\nauthorization: Bearer {}\r\n"
      "content-type: {}\r\ncontent-length: {}\r\n\r\n",
      server.device().token, form.content_type(), part_head.size() + size + tail.size());

  const long baseline = resident_kb(server.pid());
  std::atomic<bool> running{true};
  // Starts at the baseline, so the growth is never negative even if memory shrinks. Only the
  // sampler thread writes it afterwards, which is why a separate load and store are enough.
  std::atomic<long> peak{baseline};
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak.load(), resident_kb(server.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  HttpConnection connection(server.port(), std::chrono::seconds(300));
  // Started after the connection object is built, so the work of its constructor is not timed.
  const auto start = Clock::now();
  connection.send(head + part_head);
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(CHUNK);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) break;
    connection.send(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(in);
  connection.send(tail);
  // The clock runs on until the answer has been read, so the server's handling after the last byte
  // counts as upload time.
  auto answer = connection.read_answer();
  UploadRun run;
  run.seconds = seconds_since(start);
  // The sampler must be stopped and joined before peak is read and before the status check can
  // throw, because destroying a thread that is still joinable ends the program.
  running = false;
  sampler.join();
  run.rss_growth_kb = peak - baseline;
  if (answer.status != 202) throw std::runtime_error("upload failed: " + answer.body);
  // The form carried a single file, so the first job is the one wanted.
  run.job_id = nlohmann::json::parse(answer.body)["jobs"][0]["id"];
  return run;
}

// Downloads the job's file, dropping the bytes; gives the server's resident
// memory growth meanwhile.
long download_growth_kb(const ServerFixture& server, const std::string& id, std::uint64_t size) {
  // Taken anew for the download, so memory the server kept from the upload is not counted a second
  // time.
  const long baseline = resident_kb(server.pid());
  std::atomic<bool> running{true};
  std::atomic<long> peak{baseline};
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak.load(), resident_kb(server.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  HttpConnection connection(server.port(), std::chrono::seconds(300));
  connection.send(
      request_text("GET", "/api/jobs/" + id + "/file", {ServerFixture::bearer(server.device())}));
  auto head = connection.read_answer(true);
  const std::uint64_t received = connection.drain(size);
  running = false;
  sampler.join();
  // A download that ends early is a failure even with status 200, since its memory figure would
  // describe a smaller transfer.
  if (head.status != 200 || received != size) throw std::runtime_error("download failed");
  return peak - baseline;
}

// Sends the admin's cookie, while the upload and the download identify themselves with the
// device's token.
void delete_job(const ServerFixture& server, const std::string& id) {
  server.request("DELETE", "/api/jobs/" + id, {ServerFixture::admin_cookie(server.admin())});
}

void bench_upload(int runs) {
  ServerFixture server({.with_cups = true, .auto_print = false, .max_upload_mb = 1024});
  // The source and the copy lie beside the server's data folder, which puts the reference on the
  // disk the server writes to.
  const fs::path work = server.data_dir().parent_path();
  const fs::path source = work / "source.bin";
  write_source(source, GIB);
  // A first small upload settles the server's own allocations.
  MultipartForm warm;
  warm.file("files", "warm.pdf", make_pdf());
  server.post_form("/api/upload", warm);

  std::vector<double> copies, uploads;
  long growth = 0;
  long download_growth = 0;
  // Each round does copy, upload, download and delete in turn, so changes in machine load reach
  // both the copies and the uploads.
  for (int i = 0; i < runs; ++i) {
    copies.push_back(plain_copy(source, work / "copy.bin"));
    const UploadRun run = upload_file(server, source);
    uploads.push_back(run.seconds);
    // Times are judged by their median but memory by its worst round, because the goal is a
    // ceiling that a single round can break.
    growth = std::max(growth, run.rss_growth_kb);
    download_growth = std::max(download_growth, download_growth_kb(server, run.job_id, GIB));
    delete_job(server, run.job_id);
  }
  fs::remove(source);
  // Copy time stands on top, so higher is better: a copy of 1.5 s against an upload of 2.0 s gives
  // 0.75, which meets the goal of 0.7.
  const double ratio = median(copies) / median(uploads);
  std::printf("1 GiB: copy %.2f s (%.0f MB/s), upload %.2f s (%.0f MB/s), median of %d\n",
              median(copies), 1024 / median(copies), median(uploads), 1024 / median(uploads), runs);
  print_figure("upload_vs_copy_throughput", ratio, Goal::at_least, 0.7);
  // The samples are in kB, so a growth of 8192 becomes 8 MB.
  print_figure("upload_rss_growth", static_cast<double>(growth) / 1024.0, Goal::at_most, 16, "MB");
  print_figure("download_rss_growth", static_cast<double>(download_growth) / 1024.0, Goal::at_most,
               16, "MB");
}

// Stores `n` finished jobs, one a second, with one statement.
void fill_store(const database::Database& db, int n) {
  // The lock is held until the function returns. Errors come back as values here and are turned
  // into exceptions, which main reports.
  auto lock = database::blocking::lock_database(db);
  if (!lock) throw std::runtime_error(lock.error().report());
  // The recursive query counts from 1 to n, and each i yields one row. The id is built from i in
  // hexadecimal, so ids cannot collide: 255 gives 000000ff-0000-4000-8000-0000000000ff. The
  // creation times differ by one second, which gives the rows a clear order. Only rows are made,
  // with no files behind them.
  auto filled = (*lock)->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO jobs(id, original_name, source_path, mime_type, size, printer, media, sides, "
      "fit_to_page, color, copies, submitted_by_kind, submitted_by_name, status, status_message, "
      "created_at, updated_at) SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'doc' || i || "
      "'.pdf', '/nonexistent/doc.pdf', 'application/pdf', 1000, 'Test_Printer', 'A4', "
      "'one-sided', 1, 0, 1, 'device', '平板', 'completed', '系统报告打印完成', "
      "strftime('%Y-%m-%dT%H:%M:%S+00:00', 1600000000 + i, 'unixepoch'), "
      "strftime('%Y-%m-%dT%H:%M:%S+00:00', 1600000000 + i, 'unixepoch') FROM n",
      {n});
  if (!filled) throw std::runtime_error(filled.error().report());
}

// The median time of one page of 50 over one kept-alive connection.
double page_time(const ServerFixture& server) {
  HttpConnection connection(server.port());
  // Built once outside the loop, so the samples contain only the exchange itself.
  const std::string request =
      request_text("GET", "/api/jobs?limit=50", {ServerFixture::bearer(server.device())});
  std::vector<double> times;
  // With 300 samples, a slow first request or a few stray delays hardly move the median.
  for (int i = 0; i < 300; ++i) {
    const auto start = Clock::now();
    auto answer = connection.exchange(request);
    times.push_back(seconds_since(start));
    if (answer.status != 200) throw std::runtime_error("list failed: " + answer.body);
  }
  return median(times);
}

void bench_job_list() {
  std::vector<double> times;
  // Each size gets its own server and an empty store. The order matters, because the ratio below
  // takes times[0] as the small store and times[1] as the large one.
  for (int n : {1000, 100000}) {
    ServerFixture server({.with_cups = false});
    fill_store(server.db(), n);
    times.push_back(page_time(server));
    std::printf("job list page of 50 with %d jobs: %.3f ms\n", n, times.back() * 1000);
  }
  // A page of 1.0 ms with 1,000 jobs and 1.3 ms with 100,000 gives 1.3. A cost that grew with the
  // number of jobs would come out far above the limit.
  const double ratio = times[1] / times[0];
  print_figure("job_list_page_100k_vs_1k", ratio, Goal::at_most, 1.5);
}

// The median time of one upload request.
double upload_time(const ServerFixture& server, const MultipartForm& form) {
  std::vector<double> times;
  // The clock spans the whole post_form call, so any work it does on the client's side is included
  // for both kinds of form. The status is checked after the time is taken.
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    auto answer = server.post_form("/api/upload", form);
    times.push_back(seconds_since(start));
    if (answer.status != 202) throw std::runtime_error("upload failed: " + answer.body);
  }
  return median(times);
}

void bench_pictures() {
  ServerFixture server({.with_cups = true, .auto_print = false});
  MultipartForm one;
  one.file("files", "照片.png", make_png(), "image/png");
  MultipartForm twenty;
  for (int i = 0; i < 20; ++i) {
    // The parts share the field name and differ in file name, so one request carries twenty files.
    twenty.file("files", fmt::format("照片{}.png", i), make_png(), "image/png");
  }
  const double single = upload_time(server, one);
  // The request's time is spread over its files: 40 ms for the twenty gives 2 ms per file.
  const double per_file = upload_time(server, twenty) / 20;
  std::printf("one picture: %.2f ms; 20 pictures: %.2f ms per file\n", single * 1000,
              per_file * 1000);
  // The limit is not fixed but is the single upload's time from this same run, so a file sent in a
  // batch may cost no more than one sent alone.
  print_figure("upload_20_pictures_ms_per_file", per_file * 1000, Goal::at_most, single * 1000,
               "ms");
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that to 1, so the medians always
  // have at least one sample.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // A thrown error ends the run at once: the benchmarks after it are not started, and the program
  // exits with 1.
  try {
    bench_upload(runs);
    bench_job_list();
    bench_pictures();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jobs_api_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
