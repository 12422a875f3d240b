#include "runtime/print_queue.hpp"

#include <cstddef>
#include <limits>
#include <utility>

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::runtime {
namespace asio = boost::asio;

namespace detail {
struct PrintQueueChannel {
  PrintQueueChannel(const asio::any_io_executor& executor)
      : channel(executor, std::numeric_limits<std::size_t>::max()) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, Uuid)> channel;
};
}  // namespace detail

namespace {
Error queue_stopped() {
  const auto closed =
      asio::experimental::error::make_error_code(asio::experimental::error::channel_closed);
  return Error(std::string(PRINT_QUEUE_STOPPED)).caused_by(closed.message());
}
}  // namespace

Status PrintQueue::send(const Uuid& job_id) const {
  if (!channel_ || !channel_->channel.try_send(boost::system::error_code{}, job_id)) {
    return queue_stopped();
  }
  return {};
}

PrintQueueReceiver& PrintQueueReceiver::operator=(PrintQueueReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

PrintQueueReceiver::~PrintQueueReceiver() { close(); }

void PrintQueueReceiver::close() noexcept {
  if (channel_) std::exchange(channel_, nullptr)->channel.close();
}

asio::awaitable<std::optional<Uuid>> PrintQueueReceiver::receive() {
  auto [ec, job_id] =
      co_await channel_->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return job_id;
}

std::optional<Uuid> PrintQueueReceiver::try_receive() {
  std::optional<Uuid> received;
  channel_->channel.try_receive([&](boost::system::error_code ec, Uuid job_id) {
    if (!ec) received = job_id;
  });
  return received;
}

PrintQueuePair make_print_queue(const asio::any_io_executor& executor) {
  auto channel = std::make_shared<detail::PrintQueueChannel>(executor);
  return PrintQueuePair{PrintQueue(channel), PrintQueueReceiver(channel)};
}

}  // namespace orvane::runtime
