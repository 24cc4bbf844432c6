// The program's side of the shell contract.
#include "cmd/desktop/host.h"

#include <memory>
#include <mutex>

namespace tavix::desktop {
namespace {

struct HostState {
  HostState(Desktop& d, const BridgeTable& t, ShellKind s)
      : desktop(d), table(t), shell(s), methods(t.Names()) {}

  Desktop& desktop;
  const BridgeTable& table;
  ShellKind shell;
  std::vector<std::string> methods;
  CancelFunc cancel = [] {};
  std::mutex emit_mu;  // held while emitting, so events keep their order and none outlives shutdown
  platform::WebEventEmitter emit;
};

}  // namespace

platform::ShellHost DesktopHost(Desktop& desktop, const BridgeTable& table, ShellKind shell) {
  auto state = std::make_shared<HostState>(desktop, table, shell);
  platform::ShellHost host;
  host.asset = [state](std::string_view path) {
    return PageFile(state->shell, path, state->methods);
  };
  host.call = [state](std::string_view method, const Json& args) {
    return state->table.Call(state->desktop, method, args);
  };
  host.start = [state](platform::WebEventEmitter emit) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    state->cancel = cancel;
    {
      std::lock_guard lock(state->emit_mu);
      state->emit = std::move(emit);
    }
    state->desktop.start(ctx, [state](const std::string& name, const std::string& id,
                                      const std::string& text) {
      std::lock_guard lock(state->emit_mu);
      if (state->emit) state->emit(name, Json::array({id, text}));
    });
  };
  // A reply's pieces are appended by the page as they come, so joined pieces read the same.
  host.joinable_events = {"generation:delta"};
  host.shutdown = [state] {
    {
      std::lock_guard lock(state->emit_mu);
      state->emit = nullptr;
    }
    // The context first, so that running operations stop instead of being waited for.
    state->cancel();
    state->desktop.shutdown();
  };
  return host;
}

}  // namespace tavix::desktop
