// Room for the descriptors that a request opens beside its connection (an
// upload's file being written, a program it runs): the HTTP server counts
// them with the connection's socket, so that requests never take those kept
// for the server's own work (the store, CUPS, the converters); and the
// transfers that requests make, which may take only a share of the room.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "vivo/transfer_table.hpp"

namespace orvane::vivo {

class DescriptorRoom {
 public:
  // Room held for some descriptors, given back when it goes.
  class Hold {
   public:
    Hold() = default;
    explicit Hold(std::function<void()> give_back) : give_back_(std::move(give_back)) {}
    Hold(Hold&& other) noexcept : give_back_(std::exchange(other.give_back_, nullptr)) {}
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        reset();
        give_back_ = std::exchange(other.give_back_, nullptr);
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { reset(); }

    void reset() {
      if (auto give_back = std::exchange(give_back_, nullptr)) give_back();
    }

   private:
    std::function<void()> give_back_;
  };

  virtual ~DescriptorRoom() = default;

  // Room for `count` more descriptors, waiting a moment for it when the
  // server is short of them; nothing when none came (the request is then
  // refused rather than failing on a descriptor it cannot open).
  virtual boost::asio::awaitable<std::optional<Hold>> hold(std::size_t count) = 0;

  // Admits the request as a transfer (an upload, a download) of the
  // credential `holder` among the transfers under way (transfer_table.hpp),
  // counted until the hold goes; the table may end it later to make room.
  // Where nothing counts transfers, an empty hold.
  virtual std::variant<Hold, TransferRefusal> begin_transfer(std::string_view /*holder*/) {
    return Hold();
  }
};

}  // namespace orvane::vivo
