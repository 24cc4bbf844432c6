// The table of bound methods.
#include "cmd/desktop/bridge.h"

namespace tavix::desktop {

Result<Json> BridgeTable::Call(Desktop& desktop, std::string_view name, const Json& args) const {
  // methods_ is ordered with std::less<>, so the string_view name is found without building a
  // std::string, and an unknown name fails before any argument is read.
  auto it = methods_.find(name);
  if (it == methods_.end()) return Errorf("unknown method %q", name);
  return it->second(desktop, args);
}

std::vector<std::string> BridgeTable::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, invoker] : methods_) names.push_back(name);
  return names;
}

}  // namespace tavix::desktop
