#include "internal/wire/event.h"

#include "internal/wire/json_fields.h"

namespace tavix::wire {

Json ToJson(const Event& event) {
  Json object = Json::object();
  if (!event.delta.empty()) object["delta"] = event.delta;
  if (!event.error.empty()) object["error"] = event.error;
  if (event.done) object["done"] = true;
  if (!event.id.empty()) object["id"] = event.id;
  if (!event.phase.empty()) object["phase"] = event.phase;
  return object;
}

Status FromJson(const Json& value, Event& out) {
  if (!TAVIX_TRY(BeginRecord(value, "Event"))) return OkStatus();
  TAVIX_RETURN_IF_ERROR(ReadString(value, "delta", out.delta));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "error", out.error));
  TAVIX_RETURN_IF_ERROR(ReadBool(value, "done", out.done));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", out.id));
  return ReadString(value, "phase", out.phase);
}

namespace {

// Reads the members of an event straight from the parser, without building a document: events
// are the bulk of every streamed reply. Decodes exactly as FromJson does on the parsed document
// (the last of repeated members wins, null leaves a member empty, a member of the wrong kind is an
// error, other members are ignored at any depth).
class EventReader {
 public:
  bool null() { return Scalar('n'); }
  bool boolean(bool value) {
    if (Member* m = Place('b')) m->flag = value;
    return true;
  }
  bool number_integer(Json::number_integer_t) { return Scalar('d'); }
  bool number_unsigned(Json::number_unsigned_t) { return Scalar('d'); }
  bool number_float(Json::number_float_t, const std::string&) { return Scalar('d'); }
  bool string(std::string& value) {
    if (Member* m = Place('s')) m->text = std::move(value);
    return true;
  }
  bool binary(Json::binary_t&) { return Scalar('x'); }
  bool start_object(size_t) { return Open('o'); }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open('a'); }
  bool end_array() { return Close(); }
  bool key(std::string& name) {
    if (depth_ == 1) pending_ = Find(name);
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_deep() const { return too_deep_; }

  Result<Event> Finish() {
    Event event;
    if (top_ == 'n') return event;
    if (top_ != 'o') {
      const char* kind = top_ == 'a' ? "array" : top_ == 's' ? "string" : top_ == 'b' ? "bool" : "number";
      return Error(std::string("json: cannot unmarshal ") + kind + " into Event");
    }
    TAVIX_RETURN_IF_ERROR(Text(delta_, "delta", event.delta));
    TAVIX_RETURN_IF_ERROR(Text(error_, "error", event.error));
    if (done_.kind == 'b') {
      event.done = done_.flag;
    } else if (done_.kind != 0 && done_.kind != 'n') {
      return Error("json: cannot unmarshal into field done of type bool");
    }
    TAVIX_RETURN_IF_ERROR(Text(id_, "id", event.id));
    TAVIX_RETURN_IF_ERROR(Text(phase_, "phase", event.phase));
    return event;
  }

 private:
  // The last value seen for a member: 0 absent, 'n' null, 's' text, 'b' boolean, other kinds.
  struct Member {
    char kind = 0;
    std::string text;
    bool flag = false;
  };

  Member* Find(std::string_view name) {
    if (name == "delta") return &delta_;
    if (name == "error") return &error_;
    if (name == "done") return &done_;
    if (name == "id") return &id_;
    if (name == "phase") return &phase_;
    return nullptr;
  }

  // Records a value of the given kind; returns the member it sets, if any.
  Member* Place(char kind) {
    if (depth_ == 0) {
      top_ = kind;
      return nullptr;
    }
    if (depth_ != 1 || pending_ == nullptr) return nullptr;
    Member* member = pending_;
    pending_ = nullptr;
    member->kind = kind;
    return member;
  }
  bool Scalar(char kind) {
    Place(kind);
    return true;
  }
  bool Open(char kind) {
    Place(kind);
    if (++depth_ > kMaxJsonDepth) too_deep_ = true;
    return !too_deep_;
  }
  bool Close() {
    --depth_;
    return true;
  }

  static Status Text(Member& member, const char* name, std::string& out) {
    if (member.kind == 's') {
      out = std::move(member.text);
    } else if (member.kind != 0 && member.kind != 'n') {
      return Error(std::string("json: cannot unmarshal into field ") + name + " of type string");
    }
    return OkStatus();
  }

  size_t depth_ = 0;
  bool too_deep_ = false;
  char top_ = 0;
  Member* pending_ = nullptr;
  Member delta_, error_, done_, id_, phase_;
};

}  // namespace

Result<Event> DecodeEvent(std::string_view payload) {
  EventReader reader;
  bool ok = Json::sax_parse(payload.data(), payload.data() + payload.size(), &reader,
                            nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (reader.too_deep()) return JsonTooDeep();
  if (!ok) return Error("invalid JSON");
  return reader.Finish();
}

}  // namespace tavix::wire
