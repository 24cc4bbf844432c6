// A stand-in Studio server for tests: an in-process loopback HTTP server that speaks every
// endpoint, checks the bearer token, records each request with its headers and body, and plays
// scripted replies — including streams that are slow, cut off, malformed, oversized or held open
// until the test releases them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/studio/connection.h"
#include "internal/wire/event.h"

namespace tavix::studio::testing {

// One step of a streamed reply body.
struct StreamStep {
  enum class Kind { kSend, kPause, kHold, kCut, kGate };
  Kind kind = Kind::kSend;
  std::string data;
  std::chrono::milliseconds pause{0};
  size_t times = 1;  // how often a kSend step sends its data

  static StreamStep Send(std::string data);
  // data sent `times` times over: a long reply without a long script.
  static StreamStep Repeat(std::string data, size_t times);
  // "data: <event JSON>" and a blank line.
  static StreamStep Event(const wire::Event& event);
  static StreamStep Pause(std::chrono::milliseconds pause);
  // Waits until the test calls Release() (or the double stops).
  static StreamStep Hold();
  // Closes the connection without ending the reply.
  static StreamStep Cut();
  // Waits for one OpenGate() of its own (or the double stops). Unlike Hold, each gate takes one
  // opening, so a test can let a stream go on one step at a time, and an opening given before
  // the stream reaches its gate is kept for it.
  static StreamStep Gate();
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool streamed = false;  // the body is sent in chunks by the steps below
  std::vector<StreamStep> steps;

  static Reply JsonBody(const Json& value, int status = 200);
  // A failure with {"error": message}.
  static Reply Failure(int status, const std::string& message);
  static Reply Raw(int status, std::string content_type, std::string body);
  static Reply Events(const std::vector<wire::Event>& events);
  static Reply Stream(std::vector<StreamStep> steps);
  static Reply Redirect(int status, const std::string& location);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query, still escaped
  std::string query;   // after "?", still encoded
  std::multimap<std::string, std::string> headers;  // names exactly as sent
  std::string body;

  // The value of a header found without regard to case; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The headers whose name is in names' exact spelling; for checking the canonical form.
  bool HasHeaderSpelled(const std::string& name) const;
  Json JsonBody() const;
};

using Responder = std::function<Reply(const RecordedRequest&)>;

class StudioDouble {
 public:
  // The token the double accepts unless told otherwise: 43 characters.
  static constexpr const char* kToken = "tavix_test_token_0123456789abcdefghijklmnop";

  StudioDouble();
  ~StudioDouble();
  StudioDouble(const StudioDouble&) = delete;
  StudioDouble& operator=(const StudioDouble&) = delete;

  // "http://127.0.0.1:<port>".
  std::string Origin() const;
  Connection Client() const { return Connection{Origin(), kToken}; }
  void SetToken(std::string token);

  // Replies to method and path (path without query, escaped as sent). Scripted replies are used
  // one per request, in order; the last one keeps answering. Unscripted endpoints give defaults.
  void Script(const std::string& method, const std::string& path, std::vector<Reply> replies);
  void On(const std::string& method, const std::string& path, Reply reply);
  // A reply computed from each request.
  void OnEach(const std::string& method, const std::string& path, Responder responder);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& path) const;
  // Waits until at least count requests have arrived.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  // Lets held streams go on.
  void Release();
  // Lets one gate step go on: the one waiting longest, or the next one to arrive.
  void OpenGate();
  // Streams whose handler is still running (held, pausing or writing).
  int ActiveStreams() const;
  // Waits until no stream handler runs any more (the client went away or the stream ended).
  bool WaitForStreamsToEnd(std::chrono::milliseconds timeout) const;

 private:
  struct Server;
  Reply Respond(const RecordedRequest& request);
  Reply DefaultReply(const RecordedRequest& request) const;
  bool RunSteps(const std::vector<StreamStep>& steps, const std::function<bool(const std::string&)>& write);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string token_ = kToken;
  std::map<std::string, std::deque<Responder>> scripts_;
  std::vector<RecordedRequest> requests_;
  bool released_ = false;
  int open_gates_ = 0;
  bool stopping_ = false;
  int active_streams_ = 0;
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tavix::studio::testing
