// The one contract between the program and a shell that shows its page: the window, or the
// browser shell on loopback. Both start, dispatch and stop through it in the same order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/result.h"

namespace tavix::platform {

struct WebAsset {
  std::string content;
  std::string mime;
};

// Delivers an event to the page: its name and its arguments (a JSON array). Safe from any thread;
// events reach the page in the order they were emitted.
using WebEventEmitter = std::function<void(const std::string& name, const Json& args)>;

// What a shell runs. The life of a shell, for either kind:
//   1. start(emit), before the page loads;
//   2. call(...) for each page call, on threads the shell starts, several at once;
//   3. shutdown(), once the page is gone (or the shell was told to stop);
//   4. the shell waits for every call thread it started, and only then returns.
// So nothing the host handed out is used after the shell returns.
struct ShellHost {
  // The page's files by URL path ("/" for the page itself); nothing for unknown paths.
  std::function<std::optional<WebAsset>(std::string_view path)> asset;
  // Runs one page call to its end: the JSON result, or the error whose bare text the page's
  // promise rejects with.
  std::function<Result<Json>(std::string_view method, const Json& args)> call;
  std::function<void(WebEventEmitter emit)> start;
  std::function<void()> shutdown;
  // Events whose arguments are [key, text] and whose texts the page appends as they come (a reply
  // as it streams): a shell may deliver several in a row of one name and key as one event with
  // the texts joined.
  std::vector<std::string> joinable_events;
};

}  // namespace tavix::platform
