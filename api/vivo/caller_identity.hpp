// Who calls an operation: a paired device or the administrator.
#pragma once

#include "common/uuid.hpp"

namespace orvane::vivo {

struct CallerIdentity {
  enum class Kind { device, admin };
  Kind kind;
  Uuid id;  // the device id or the administrator id

  static CallerIdentity device(Uuid id) { return {Kind::device, id}; }
  static CallerIdentity admin(Uuid id) { return {Kind::admin, id}; }
  bool is_admin() const { return kind == Kind::admin; }
  bool is_device() const { return kind == Kind::device; }
  friend bool operator==(const CallerIdentity&, const CallerIdentity&) = default;
};

}  // namespace orvane::vivo
