#include "internal/base/json_lists.h"

#include <vector>

namespace tavix {
namespace {

bool IsEmptyValue(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_number_integer()) return value.get<Json::number_integer_t>() == 0;
  return false;
}

bool CarriesNothing(const Json& entry, const JsonListBound& list) {
  if (entry.is_null()) return true;
  if (!entry.is_object()) return false;
  for (std::string_view field : list.fields) {
    auto it = entry.find(field);
    if (it != entry.end() && !IsEmptyValue(*it)) return false;
  }
  return true;
}

// Builds the document as the parser's events arrive, like the library's own builder, with the
// nesting limit of ParseJson, and judges each entry of a bounded list as soon as it is complete,
// so an entry that is dropped never outlives its own parsing.
class BoundedBuilder {
 public:
  BoundedBuilder(Json& root, std::span<const JsonListBound> lists) : root_(root), lists_(lists) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return add(value); }
  bool string(std::string& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(Json::binary_t(std::move(value))); }
  bool start_object(size_t) {
    // An entry of a bounded list is made only once it has a member: an empty one costs nothing.
    if (!open_.empty() && open_.back().list != nullptr) {
      entry_unmade_ = true;
      return true;
    }
    return open(Json::object());
  }
  bool end_object() {
    if (entry_unmade_) {
      entry_unmade_ = false;
      return true;
    }
    return close();
  }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (entry_unmade_) {
      entry_unmade_ = false;
      if (!open(Json::object())) return false;
    }
    slot_ = &(*open_.back().value)[name];
    if (open_.size() == 1) member_ = name;
    return true;
  }
  template <class Exception>
  bool parse_error(size_t, const std::string&, const Exception&) {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  bool too_deep() const { return too_deep_; }
  const JsonListBound* too_many() const { return too_many_; }

 private:
  struct Open {
    Json* value;
    const JsonListBound* list;  // set when this is a bounded list
  };

  const JsonListBound* boundedList(const Json& value) const {
    if (!value.is_array() || open_.size() != 1 || !open_.back().value->is_object()) return nullptr;
    for (const JsonListBound& list : lists_) {
      if (list.member == member_) return &list;
    }
    return nullptr;
  }

  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& top = *open_.back().value;
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool add(Json value) {
    if (!open_.empty() && open_.back().list != nullptr) {
      if (CarriesNothing(value, *open_.back().list)) return true;
      place(std::move(value));
      return withinBound();
    }
    place(std::move(value));
    return true;
  }

  bool open(Json value) {
    if (open_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    const JsonListBound* list = boundedList(value);
    open_.push_back({place(std::move(value)), list});
    return true;
  }

  bool close() {
    open_.pop_back();
    if (open_.empty() || open_.back().list == nullptr) return true;
    Json& entries = *open_.back().value;
    if (CarriesNothing(entries.back(), *open_.back().list)) {
      entries.get_ref<Json::array_t&>().pop_back();
      return true;
    }
    return withinBound();
  }

  bool withinBound() {
    const Open& list = open_.back();
    if (list.value->size() <= list.list->max_entries) return true;
    too_many_ = list.list;
    return false;
  }

  Json& root_;
  std::span<const JsonListBound> lists_;
  std::vector<Open> open_;
  Json* slot_ = nullptr;
  std::string member_;  // the top-level member being read
  bool entry_unmade_ = false;  // an object entry of a bounded list began and has no member yet
  bool failed_ = false;
  bool too_deep_ = false;
  const JsonListBound* too_many_ = nullptr;
};

}  // namespace

Result<Json> ParseFirstJsonBounded(std::string_view text, std::span<const JsonListBound> lists) {
  Json value;
  BoundedBuilder builder(value, lists);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::detail::input_format_t::json, /*strict=*/false);
  if (builder.too_deep()) return JsonTooDeep();
  if (builder.too_many() != nullptr) return Error(builder.too_many()->too_many);
  if (!ok || builder.failed()) return Error("invalid JSON");
  return value;
}

}  // namespace tavix
