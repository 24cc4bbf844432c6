// The table of bound methods: the only way the page reaches the Desktop.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cmd/desktop/desktop.h"
#include "internal/base/format.h"
#include "internal/base/json_codec.h"

namespace tavix::desktop {

class BridgeTable {
 public:
  // A call's outcome: the JSON result, or the bare error text the page's promise rejects with.
  using Invoker = std::function<Result<Json>(Desktop&, const Json& args)>;

  // Binds a method returning Result<R>, Status or a plain value.
  template <class R, class... A>
  void Bind(std::string name, R (Desktop::*method)(A...)) {
    methods_[std::move(name)] = [method](Desktop& desktop, const Json& args) -> Result<Json> {
      return Invoke<R, std::decay_t<A>...>(desktop, method, args,
                                            std::index_sequence_for<A...>{});
    };
  }

  // Calls a bound method by name with a JSON array of arguments.
  Result<Json> Call(Desktop& desktop, std::string_view name, const Json& args) const;

  std::vector<std::string> Names() const;

 private:
  template <class R, class... A, class M, size_t... I>
  static Result<Json> Invoke(Desktop& desktop, M method, const Json& args,
                             std::index_sequence<I...>) {
    if (!args.is_array() && !args.is_null()) return Error("bridge arguments must be a list");
    const size_t given = args.is_array() ? args.size() : 0;
    if (given != sizeof...(A)) {
      return Errorf("method expects %d arguments, got %d", sizeof...(A), given);
    }
    // Each argument is read in place from the call's list; null leaves the zero value, as the
    // page may send null for an absent argument.
    std::tuple<A...> values{};
    Status decoded;
    [[maybe_unused]] auto read = [&decoded](const Json& arg, auto& value) {
      if (decoded.ok()) decoded = ReadJsonValue(arg, value, JsonRead::kLenient, "");
    };
    (read(args[I], std::get<I>(values)), ...);
    if (!decoded.ok()) return decoded.error();
    if constexpr (std::is_void_v<R>) {
      (desktop.*method)(std::move(std::get<I>(values))...);
      return Json(nullptr);
    } else {
      return Encode((desktop.*method)(std::move(std::get<I>(values))...));
    }
  }

  template <class T>
  static Result<Json> Encode(const Result<T>& result) {
    if (!result.ok()) return result.error();
    return WriteJsonValue(result.value());
  }
  static Result<Json> Encode(const Status& status) {
    if (!status.ok()) return status.error();
    return Json(nullptr);
  }
  template <class T>
  static Result<Json> Encode(const T& value) {
    return WriteJsonValue(value);
  }

  std::map<std::string, Invoker, std::less<>> methods_;
};

// Fills the table with every bound method.
void BindMethods(BridgeTable& table);

}  // namespace tavix::desktop
