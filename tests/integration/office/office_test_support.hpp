// Shared pieces of the Office conversion tests: running a conversion, writing
// stand-in converter scripts, and looking for converter processes left over.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "queue/office_conversion.hpp"
#include "support/process_status.hpp"

namespace orvane::testing {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

// Converters with their own lock and pool; `wps_path` is what the settings hold.
queue::OfficeConverters make_converters(std::string libreoffice_path, std::string wps_path);

// Makes the converters' runner note the program of every run it starts, in
// order, in `programs` (which must outlive the converters' use).
void note_programs(queue::OfficeConverters& converters, std::vector<std::string>& programs);

// Writes an executable /bin/sh script with the given body.
void write_script(const std::filesystem::path& path, const std::string& body);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// Polls until `probe` gives an empty list or the time is up; gives the last list.
template <class Probe>
std::vector<int> wait_until_gone(Probe probe,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = probe();
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = probe();
  }
  return left;
}

}  // namespace orvane::testing
