/*
 * Runs a loopback HTTP server on its own thread that stands in for Studio in tests. Every GET and
 * POST goes through one handler: it records the request, checks the bearer token in Respond, and
 * picks a scripted Responder or a canned DefaultReply. Plain replies are written at once; streamed
 * replies are played step by step by RunSteps inside a chunked content provider. One mutex and one
 * condition variable guard all shared state: scripts, recorded requests, the release latch, gate
 * openings, the stop flag and the count of running streams. Every change to that state notifies
 * the variable, so waiting tests and paused streams check again.
 */
#include "internal/studio/testing/studio_double.h"

#include <httplib.h>

#include "internal/base/text.h"

namespace tavix::studio::testing {
namespace {

// Scripts are keyed by method and path joined with a space, e.g. "GET /api/models".
std::string Key(const std::string& method, const std::string& path) { return method + " " + path; }

// Frames one event as a server-sent-events record: a "data: " line holding the event JSON, then a
// blank line that ends the record.
std::string EventLine(const wire::Event& event) { return "data: " + EncodeJson(wire::ToJson(event)) + "\n\n"; }

// "/api/sync/chats/<id>[/<action>]" split into id and action; false for other paths.
bool ChatRoute(const std::string& path, std::string& id, std::string& action) {
  const std::string prefix = "/api/sync/chats/";
  if (!HasPrefix(path, prefix) || path == "/api/sync/chats/search") return false;
  std::string rest = path.substr(prefix.size());
  // Only the first slash after the id splits. "/api/sync/chats/c1/messages" gives id "c1" and
  // action "messages", "/api/sync/chats/c1" gives an empty action, and ".../c1/a/b" gives action
  // "a/b".
  size_t slash = rest.find('/');
  id = rest.substr(0, slash);
  action = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // "/api/sync/chats/" alone leaves the id empty, so it is not a chat route.
  return !id.empty();
}

}  // namespace

// Keeps the server library type out of the header; the double owns it through server_.
struct StudioDouble::Server {
  httplib::Server http;
};

StreamStep StreamStep::Send(std::string data) { return {Kind::kSend, std::move(data), {}}; }
// A kSend step whose data is written `times` times in a row; with zero it writes nothing.
StreamStep StreamStep::Repeat(std::string data, size_t times) {
  return {Kind::kSend, std::move(data), {}, times};
}
StreamStep StreamStep::Event(const wire::Event& event) { return Send(EventLine(event)); }
StreamStep StreamStep::Pause(std::chrono::milliseconds pause) { return {Kind::kPause, "", pause}; }
StreamStep StreamStep::Hold() { return {Kind::kHold, "", {}}; }
StreamStep StreamStep::Cut() { return {Kind::kCut, "", {}}; }
StreamStep StreamStep::Gate() { return {Kind::kGate, "", {}}; }

Reply Reply::JsonBody(const Json& value, int status) {
  return Raw(status, "application/json", EncodeJson(value));
}

Reply Reply::Failure(int status, const std::string& message) {
  Json body = Json::object();
  body["error"] = message;
  return JsonBody(body, status);
}

Reply Reply::Raw(int status, std::string content_type, std::string body) {
  Reply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  reply.body = std::move(body);
  return reply;
}

Reply Reply::Events(const std::vector<wire::Event>& events) {
  std::vector<StreamStep> steps;
  for (const auto& event : events) steps.push_back(StreamStep::Event(event));
  return Stream(std::move(steps));
}

Reply Reply::Stream(std::vector<StreamStep> steps) {
  Reply reply;
  reply.content_type = "text/event-stream";
  reply.streamed = true;
  reply.steps = std::move(steps);
  return reply;
}

// The target goes both into the Location header and into a small HTML body.
Reply Reply::Redirect(int status, const std::string& location) {
  Reply reply = Raw(status, "text/html", "<a href=\"" + location + "\">moved</a>");
  reply.headers.emplace_back("Location", location);
  return reply;
}

// Lowers both names before comparing and returns the value of the first match in the multimap's
// order. An absent header and a header sent empty both give "", and HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
  std::string want = ToLower(name);
  for (const auto& [key, value] : headers) {
    if (ToLower(key) == want) return value;
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  std::string want = ToLower(name);
  for (const auto& entry : headers) {
    if (ToLower(entry.first) == want) return true;
  }
  return false;
}

// Exact, case-sensitive match on the name as it arrived.
bool RecordedRequest::HasHeaderSpelled(const std::string& name) const {
  for (const auto& entry : headers) {
    if (entry.first == name) return true;
  }
  return false;
}

// A body that does not parse gives a default-constructed Json, not an error.
Json RecordedRequest::JsonBody() const {
  auto value = ParseJson(body);
  return value.ok() ? *value : Json();
}

StudioDouble::StudioDouble() : server_(std::make_unique<Server>()) {
  httplib::Server& http = server_->http;
  // Small chunks go out without waiting to be coalesced, and keep-alive is capped at one request
  // per connection.
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(1);
  // Runs on a server thread for every request. It rebuilds the request as a RecordedRequest, asks
  // Respond for a Reply, then copies the status and headers onto the response.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.target = req.target;
    // The query starts at the first '?'. "/api/x?a=1" records path "/api/x" and query "a=1";
    // without a '?' the whole target is the path.
    size_t query = req.target.find('?');
    recorded.path = req.target.substr(0, query);
    recorded.query = query == std::string::npos ? "" : req.target.substr(query + 1);
    for (const auto& [name, value] : req.headers) {
      // The server library files the peer's addresses among the headers; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      recorded.headers.emplace(name, value);
    }
    recorded.body = req.body;
    // Respond records the request and may run a test's responder before anything is written back.
    Reply reply = Respond(recorded);

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (!reply.streamed) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // The steps move into a shared vector because the content provider is stored as a copyable
    // function and runs after this handler has returned.
    auto steps = std::make_shared<std::vector<StreamStep>>(std::move(reply.steps));
    // The provider plays every step in its first call. Returning false makes the server library
    // drop the connection without finishing the body, which is how Cut, a departed client and a
    // stopping double end a stream.
    res.set_chunked_content_provider(reply.content_type, [this, steps](size_t, httplib::DataSink& sink) {
      {
        std::lock_guard lock(mu_);
        // Counted before any step runs, so ActiveStreams includes streams that are still held,
        // pausing or writing.
        ++active_streams_;
      }
      bool ended = RunSteps(*steps, [&sink](const std::string& data) {
        // sink.write fails once the client has gone, and RunSteps then stops at that step.
        return sink.write(data.data(), data.size());
      });
      if (ended) sink.done();
      {
        std::lock_guard lock(mu_);
        --active_streams_;
      }
      // Wakes WaitForStreamsToEnd after the count drops.
      cv_.notify_all();
      return ended;
    });
  };
  // Every path reaches the same handler, which records the request with its body.
  http.Get(".*", handle);
  http.Post(".*", handle);
  // Binds a free port chosen by the system, on loopback only, so Origin is known before serving
  // starts.
  port_ = http.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->http.listen_after_bind(); });
  while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StudioDouble::~StudioDouble() {
  {
    std::lock_guard lock(mu_);
    // Set before stop so that paused, held and gated streams wake and return false. A Hold or Gate
    // step waits on nothing else, so without this flag its handler would never return and join
    // could not finish.
    stopping_ = true;
  }
  cv_.notify_all();
  server_->http.stop();
  thread_.join();
}

std::string StudioDouble::Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StudioDouble::SetToken(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

// Replaces whatever was scripted for the key. An empty list leaves an empty queue, which Respond
// treats as unscripted and answers with the default.
void StudioDouble::Script(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  auto& queue = scripts_[Key(method, path)];
  queue.clear();
  for (Reply& reply : replies) {
    // Each responder returns a copy of its reply, so the last one can answer any number of
    // requests.
    queue.push_back([reply = std::move(reply)](const RecordedRequest&) { return reply; });
  }
}

void StudioDouble::On(const std::string& method, const std::string& path, Reply reply) {
  std::vector<Reply> replies;
  replies.push_back(std::move(reply));
  Script(method, path, std::move(replies));
}

// A single responder is never popped, so it answers every matching request.
void StudioDouble::OnEach(const std::string& method, const std::string& path, Responder responder) {
  std::lock_guard lock(mu_);
  auto& queue = scripts_[Key(method, path)];
  queue.clear();
  queue.push_back(std::move(responder));
}

std::vector<RecordedRequest> StudioDouble::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Matches the path exactly, without the query.
std::vector<RecordedRequest> StudioDouble::Requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& request : requests_) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

// Counts every recorded request, including those refused with 401.
bool StudioDouble::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Release is a latch that is never reset, so every Hold step that runs afterwards passes at once.
void StudioDouble::Release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

// Openings accumulate: two calls before any stream reaches a gate let the next two Gate steps
// through.
void StudioDouble::OpenGate() {
  {
    std::lock_guard lock(mu_);
    ++open_gates_;
  }
  cv_.notify_all();
}

int StudioDouble::ActiveStreams() const {
  std::lock_guard lock(mu_);
  return active_streams_;
}

bool StudioDouble::WaitForStreamsToEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return active_streams_ == 0; });
}

Reply StudioDouble::Respond(const RecordedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mu_);
    // Recorded before the token check, so tests can also inspect refused requests; the expected
    // header is "Bearer " followed by the current token.
    requests_.push_back(request);
    if (request.Header("Authorization") != "Bearer " + token_) {
      cv_.notify_all();
      return Reply::Failure(401, "invalid Studio token");
    }
    auto it = scripts_.find(Key(request.method, request.path));
    if (it != scripts_.end() && !it->second.empty()) {
      // Copied, not moved. With replies [A, B], requests get A, then B, then B again, because the
      // last entry is never popped.
      responder = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
  }
  cv_.notify_all();
  // The responder runs after the lock is released, so it may call the double's own methods without
  // deadlocking.
  return responder ? responder(request) : DefaultReply(request);
}

// Canned answers for unscripted endpoints. Every default chat carries the requested id, the title
// "Test chat" and project "project-1".
Reply StudioDouble::DefaultReply(const RecordedRequest& request) const {
  const std::string& path = request.path;
  auto chat = [](const std::string& id) {
    return wire::Chat{id, "Test chat", 1, "code", "project-1"};
  };
  if (request.method == "GET") {
    if (path == "/api/models") {
      return Reply::JsonBody(Json::array({wire::ToJson(wire::Model{"studio-small", "Studio Small", "Test", 32768})}));
    }
    if (path == "/api/sync/project") return Reply::JsonBody(wire::ToJson(wire::Project{"project-1", "Test Project", false}));
    if (path == "/api/sync/chats" || path == "/api/sync/files") return Reply::JsonBody(Json::array());
    if (path == "/api/sync/instructions") return Reply::JsonBody(wire::ToJson(wire::ProjectInstructions{}));
  }
  if (request.method == "POST") {
    if (path == "/api/complete") return Reply::Events({{"ok", "", true, "", ""}});
    if (path == "/api/sync/turn") return Reply::Events({{"ok", "", true, "chat-1", ""}});
    if (path == "/api/sync/chats/search") return Reply::JsonBody(wire::ToJson(wire::ConversationSearchPage{}));
    if (path == "/api/sync/chats") return Reply::JsonBody(wire::ToJson(chat("chat-copy")));
  }
  std::string id, action;
  // Chat routes are tried after the fixed paths, so POST "/api/sync/chats" is answered above. Any
  // other method or action falls through to 404.
  if (ChatRoute(path, id, action)) {
    if (request.method == "GET" && action.empty()) {
      wire::ChatDetail detail;
      // Fills only the Chat base part of the detail; its other fields keep their defaults.
      static_cast<wire::Chat&>(detail) = chat(id);
      return Reply::JsonBody(wire::ToJson(detail));
    }
    if (request.method == "GET" && action == "messages") {
      wire::TranscriptPage page;
      static_cast<wire::Chat&>(page) = chat(id);
      return Reply::JsonBody(wire::ToJson(page));
    }
    if (request.method == "POST" && action == "branch") return Reply::JsonBody(wire::ToJson(chat("chat-branch")));
    // The retry event carries the chat id taken from the path.
    if (request.method == "POST" && action == "retry") return Reply::Events({{"ok", "", true, id, ""}});
  }
  return Reply::Failure(404, "not found");
}

// Returns true only when every step has run; false tells the provider to stop without finishing
// the body.
bool StudioDouble::RunSteps(const std::vector<StreamStep>& steps,
                            const std::function<bool(const std::string&)>& write) {
  for (const StreamStep& step : steps) {
    switch (step.kind) {
      case StreamStep::Kind::kSend:
        for (size_t i = 0; i < step.times; ++i) {
          if (!write(step.data)) return false;
        }
        break;
      case StreamStep::Kind::kPause: {
        std::unique_lock lock(mu_);
        // wait_for with a predicate returns true only when stopping_ became true; a timeout means
        // the pause simply elapsed and the next step runs.
        if (cv_.wait_for(lock, step.pause, [&] { return stopping_; })) return false;
        break;
      }
      case StreamStep::Kind::kHold: {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return released_ || stopping_; });
        if (stopping_) return false;
        break;
      }
      case StreamStep::Kind::kGate: {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_gates_ > 0 || stopping_; });
        if (stopping_) return false;
        // Consumes the opening it used, so each gate takes exactly one OpenGate.
        --open_gates_;
        break;
      }
      case StreamStep::Kind::kCut:
        return false;
    }
  }
  return true;
}

}  // namespace tavix::studio::testing
