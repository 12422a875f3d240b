#include "runtime/blocking_pool.hpp"

namespace orvane::runtime {

BlockingPool make_blocking_pool(std::size_t threads) {
  return std::make_shared<boost::asio::thread_pool>(threads);
}

}  // namespace orvane::runtime
