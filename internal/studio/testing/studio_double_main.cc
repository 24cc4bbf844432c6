// The stand-in Studio server as a program, for tests written in other languages (the page tests).
// It prints {"origin":...,"token":...} on one line, then reads one JSON command per line from
// standard input until it closes:
//   {"method":"GET","path":"/api/models","replies":[REPLY...]}   script an endpoint
//   {"release":true}                                               let held streams go on
//   {"gate":true}                                                  let one gate step go on
//   {"requests":true}                                              print the requests seen so far
// REPLY is {"status":N,"json":VALUE}, {"status":N,"contentType":T,"body":TEXT} or
// {"events":[EVENT...],"hold":BOOL} (with hold, the last event waits for a release), or
// {"steps":[STEP...],"contentType":T} with STEP one of {"event":EVENT}, {"send":TEXT}, {"gate":true},
// {"pauseMs":N}, {"cut":true}; an event or a text with "repeat":N is sent N times. A "json"
// reply with "hold" sends its body only after a release.
#include <chrono>
#include <iostream>
#include <string>

#include "internal/studio/testing/studio_double.h"

namespace {

using tavix::Json;
using namespace tavix::studio::testing;

StreamStep ParseStep(const Json& spec) {
  const size_t times = spec.value("repeat", size_t{1});
  if (spec.contains("event")) {
    tavix::wire::Event event;
    if (FromJson(spec["event"], event).ok()) {
      StreamStep step = StreamStep::Event(event);
      step.times = times;
      return step;
    }
  }
  if (spec.contains("send")) return StreamStep::Repeat(spec.value("send", ""), times);
  if (spec.value("gate", false)) return StreamStep::Gate();
  if (spec.value("cut", false)) return StreamStep::Cut();
  return StreamStep::Pause(std::chrono::milliseconds(spec.value("pauseMs", 0)));
}

Reply ParseReply(const Json& spec) {
  int status = spec.value("status", 200);
  if (spec.contains("steps")) {
    std::vector<StreamStep> steps;
    for (const Json& item : spec["steps"]) steps.push_back(ParseStep(item));
    Reply reply = Reply::Stream(std::move(steps));
    reply.status = status;
    reply.content_type = spec.value("contentType", reply.content_type);
    return reply;
  }
  if (spec.contains("events")) {
    std::vector<StreamStep> steps;
    for (const Json& item : spec["events"]) {
      tavix::wire::Event event;
      if (FromJson(item, event).ok()) steps.push_back(StreamStep::Event(event));
    }
    // A held stream sends everything but its last event, then waits.
    if (spec.value("hold", false)) steps.insert(steps.empty() ? steps.end() : steps.end() - 1, StreamStep::Hold());
    Reply reply = Reply::Stream(std::move(steps));
    reply.status = status;
    return reply;
  }
  if (spec.contains("json") && spec.value("hold", false)) {
    Reply reply = Reply::Stream({StreamStep::Hold(), StreamStep::Send(tavix::EncodeJson(spec["json"]))});
    reply.status = status;
    reply.content_type = "application/json";
    return reply;
  }
  if (spec.contains("json")) return Reply::JsonBody(spec["json"], status);
  return Reply::Raw(status, spec.value("contentType", "text/plain"), spec.value("body", ""));
}

Json RequestsJson(const StudioDouble& studio) {
  Json list = Json::array();
  for (const RecordedRequest& r : studio.Requests()) {
    Json headers = Json::object();
    for (const auto& [name, value] : r.headers) headers[name] = value;
    list.push_back({{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
  }
  return list;
}

}  // namespace

int main() {
  StudioDouble studio;
  std::cout << tavix::EncodeJson({{"origin", studio.Origin()}, {"token", StudioDouble::kToken}}) << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = tavix::ParseJson(line);
    if (!command.ok() || !command->is_object()) {
      std::cout << R"({"error":"not a command"})" << std::endl;
      continue;
    }
    if (command->value("release", false)) {
      studio.Release();
    } else if (command->value("gate", false)) {
      studio.OpenGate();
    } else if (command->value("requests", false)) {
      std::cout << tavix::EncodeJson(RequestsJson(studio)) << std::endl;
      continue;
    } else if (command->contains("path")) {
      std::vector<Reply> replies;
      for (const Json& spec : (*command)["replies"]) replies.push_back(ParseReply(spec));
      studio.Script(command->value("method", "GET"), (*command)["path"], std::move(replies));
    }
    std::cout << R"({"ok":true})" << std::endl;
  }
  studio.Release();
  return 0;
}
