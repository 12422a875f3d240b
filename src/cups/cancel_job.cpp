/*
 * Withdraws a CUPS job by running the cancel tool once, but only after the request id has passed
 * parse_request_id, so an id of the wrong form starts no process.
 */
#include "cups/cancel_job.hpp"

#include <utility>

#include "cups/request_id.hpp"

namespace orvane::cups {

boost::asio::awaitable<Status> cancel_job(const process::CommandRunner& run,
                                          std::string request_id) {
  ORVANE_CO_CHECK(parse_request_id(request_id));
  process::CommandSpec spec;
  spec.program = std::string(CANCEL_PROGRAM);
  spec.args = {std::move(request_id)};
  spec.timeout = CANCEL_TIMEOUT;
  auto ran = co_await run(std::move(spec));
  if (!ran) co_return std::move(ran).error();
  co_return Status{};
}

}  // namespace orvane::cups
