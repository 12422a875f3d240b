// The print queue: an unbounded multi-producer, single-consumer channel of
// job ids. Sends never wait; the worker owns the receiving half.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/uuid.hpp"

namespace orvane::runtime {

inline constexpr std::string_view PRINT_QUEUE_STOPPED = "打印队列已经停止";

namespace detail {
struct PrintQueueChannel;
}

struct PrintQueuePair;

// The sending half. Copies share the channel.
class PrintQueue {
 public:
  // A queue that is already stopped (every send fails).
  PrintQueue() = default;

  // Sends without waiting; fails with "打印队列已经停止" (caused by the
  // channel's closed error) once the receiving half is gone.
  Status send(const Uuid& job_id) const;

 private:
  friend PrintQueuePair make_print_queue(const boost::asio::any_io_executor& executor);
  explicit PrintQueue(std::shared_ptr<detail::PrintQueueChannel> channel)
      : channel_(std::move(channel)) {}
  std::shared_ptr<detail::PrintQueueChannel> channel_;
};

// The receiving half; dropping it stops the queue.
class PrintQueueReceiver {
 public:
  PrintQueueReceiver(PrintQueueReceiver&& other) noexcept = default;
  PrintQueueReceiver& operator=(PrintQueueReceiver&& other) noexcept;
  PrintQueueReceiver(const PrintQueueReceiver&) = delete;
  PrintQueueReceiver& operator=(const PrintQueueReceiver&) = delete;
  ~PrintQueueReceiver();

  // The next job id in sending order; waits while the queue is empty.
  // Nothing once the queue is closed.
  boost::asio::awaitable<std::optional<Uuid>> receive();

  // The next job id when one is waiting now.
  std::optional<Uuid> try_receive();

 private:
  friend PrintQueuePair make_print_queue(const boost::asio::any_io_executor& executor);
  explicit PrintQueueReceiver(std::shared_ptr<detail::PrintQueueChannel> channel)
      : channel_(std::move(channel)) {}
  void close() noexcept;
  std::shared_ptr<detail::PrintQueueChannel> channel_;
};

struct PrintQueuePair {
  PrintQueue sender;
  PrintQueueReceiver receiver;
};

// A new open queue. `executor` runs nothing of the queue's own; the channel
// only needs one to exist.
PrintQueuePair make_print_queue(const boost::asio::any_io_executor& executor);

}  // namespace orvane::runtime
