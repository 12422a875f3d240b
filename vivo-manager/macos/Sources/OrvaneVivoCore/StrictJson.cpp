#include "OrvaneVivoCore/StrictJson.hpp"

#include <set>
#include <vector>

namespace orvane::vivo_core::json {
namespace {

ReadError memberError(const char* key, const char* expected) {
  return {std::string("the member \"") + key + "\" must be " + expected};
}

Read<const Json*> member(const Json& object, const char* key, const char* expected) {
  auto it = object.find(key);
  if (it == object.end())
    return unexpected(ReadError{std::string("the member \"") + key + "\" is missing"});
  if (it->is_null()) return unexpected(memberError(key, expected));
  return &*it;
}

}  // namespace

Read<Json> parse(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                        /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return unexpected(ReadError{e.what()});
  }
  if (!duplicate.empty()) {
    return unexpected(ReadError{"the member \"" + duplicate + "\" appears more than once"});
  }
  return value;
}

Read<const Json*> object(const Json& value, std::string_view what) {
  if (!value.is_object())
    return unexpected(ReadError{std::string(what) + " must be a JSON object"});
  return &value;
}

Read<bool> requireBool(const Json& object, const char* key) {
  VIVO_TRY(const Json* v, member(object, key, "true or false"));
  if (!v->is_boolean()) return unexpected(memberError(key, "true or false"));
  return v->get<bool>();
}

Read<std::string> requireString(const Json& object, const char* key) {
  VIVO_TRY(const Json* v, member(object, key, "a string"));
  if (!v->is_string()) return unexpected(memberError(key, "a string"));
  return v->get<std::string>();
}

Read<std::int64_t> requireInt64(const Json& object, const char* key) {
  VIVO_TRY(const Json* v, member(object, key, "an integer"));
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return unexpected(memberError(key, "an integer within the signed 64-bit range"));
}

Read<const Json*> requireArray(const Json& object, const char* key) {
  VIVO_TRY(const Json* v, member(object, key, "an array"));
  if (!v->is_array()) return unexpected(memberError(key, "an array"));
  return v;
}

Read<std::optional<std::int64_t>> optionalInt64(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::int64_t>();
  VIVO_TRY(std::int64_t v, requireInt64(object, key));
  return std::optional<std::int64_t>(v);
}

}  // namespace orvane::vivo_core::json
