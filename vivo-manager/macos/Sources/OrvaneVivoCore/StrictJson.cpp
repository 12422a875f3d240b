/*
 * Parses JSON text into a document and reads typed members from it. Parser events go to a builder
 * that places each value directly in the tree; a flag decides whether a repeated member replaces
 * the earlier one or stops the parse. The typed readers share one lookup that refuses absent and
 * null members, then check the type themselves. Readers that return a pointer point into the
 * caller's document, which must stay alive and unchanged while the pointer is used.
 */
#include "OrvaneVivoCore/StrictJson.hpp"

#include <utility>
#include <vector>

namespace orvane::vivo_core::json {
namespace {

ReadError memberError(const char* key, const char* expected) {
  return {std::string("the member \"") + key + "\" must be " + expected};
}

// Absent and null get different messages: null is reported like a wrong type, with the expected
// type in the text.
Read<const Json*> member(const Json& object, const char* key, const char* expected) {
  auto it = object.find(key);
  if (it == object.end())
    return unexpected(ReadError{std::string("the member \"") + key + "\" is missing"});
  if (it->is_null()) return unexpected(memberError(key, expected));
  return &*it;
}

enum class Repeats { lastWins, refused };

// Builds the document from the parser's events, keeping the open arrays and objects on a stack.
// A member name is looked up only in the object being built, so the work per member stays
// logarithmic in that object's size and the whole read linear in the text.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
 public:
  DocumentBuilder(Json& root, Repeats repeats) : root_(root), repeats_(repeats) {}

  bool null() override { return put(nullptr) != nullptr; }
  bool boolean(bool value) override { return put(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) override {
    return put(value) != nullptr;
  }
  // Texts are copied, not moved: the parser reuses its buffer, which keeps its capacity.
  bool string(string_t& value) override { return put(value) != nullptr; }
  bool binary(binary_t& value) override { return put(value) != nullptr; }

  bool start_object(std::size_t) override { return open(put(Json::object())); }
  bool key(string_t& name) override {
    // `key` arrives only while an object is open, so the top of the stack is that object and
    // get_ref cannot meet another type.
    auto& members = open_.back()->get_ref<Json::object_t&>();
    // A new name gets a null placeholder that the next value overwrites. With lastWins a repeated
    // name finds its old entry, so {"a":1,"a":2} ends with 2; an earlier object is replaced whole,
    // not merged.
    auto [at, inserted] = members.try_emplace(name);
    if (!inserted && repeats_ == Repeats::refused) {
      error_ = "the member \"" + at->first + "\" appears more than once";
      // Returning false from an event makes sax_parse stop and return false, and build then
      // reports `error_`.
      return false;
    }
    member_ = &at->second;
    return true;
  }
  bool end_object() override { return close(); }

  bool start_array(std::size_t) override { return open(put(Json::array())); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Places a value where the document expects the next one and returns where it now lives.
  template <class Value>
  Json* put(Value&& value) {
    // With nothing open, the value is the document itself, be it a scalar or the outermost
    // container.
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.get_ref<Json::array_t&>().emplace_back(std::forward<Value>(value));
      // Growing the array may move its elements, but the pointer holds as long as needed: the
      // array gets no further element until a container opened here is closed.
      return &container.get_ref<Json::array_t&>().back();
    }
    *member_ = Json(std::forward<Value>(value));
    // `member_` was set by the key event just before. Opening a nested object may change it, but
    // the next member of this object sets it anew through its own key event.
    return member_;
  }
  bool open(Json* container) {
    open_.push_back(container);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  Repeats repeats_;
  // Innermost container last; the pointers lead into the tree under `root_` and own nothing.
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  std::string error_;
};

Read<Json> build(std::string_view text, Repeats repeats) {
  Json value;
  DocumentBuilder builder(value, repeats);
  // Strict mode refuses text after the value, so "{} {}" fails, and comments count as syntax
  // errors.
  if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return unexpected(
        ReadError{builder.error().empty() ? "the text is no JSON value" : builder.error()});
  }
  return value;
}

}  // namespace

Read<Json> parse(std::string_view text) { return build(text, Repeats::lastWins); }

Read<Json> parseStrict(std::string_view text) { return build(text, Repeats::refused); }

// Returns the address of the argument, so `value` must not be a temporary if the result is kept.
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
  // is_number_integer is also true for unsigned numbers, hence the second test. The parser stores
  // -5 as signed and 5 as unsigned, so non-negative numbers take the branch below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // 9223372036854775807 still fits; one more is refused rather than wrapped to a negative
    // number. A number written as 1.0 is stored as floating point and matches neither branch.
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
  // Tested before requireInt64, which would treat both cases as errors.
  if (it == object.end() || it->is_null()) return std::optional<std::int64_t>();
  VIVO_TRY(std::int64_t v, requireInt64(object, key));
  return std::optional<std::int64_t>(v);
}

}  // namespace orvane::vivo_core::json
