// A small program that saves, loads and lists workbench sessions of a project folder, for tests
// that need a process that dies at a chosen step of a save.
//
//   tavix_session_driver save PROJECT SERVER NAME NOTES [PATH...]   prints "ok <updatedMs>"
//   tavix_session_driver load PROJECT SERVER NAME                   prints "ok <notes>"
//   tavix_session_driver list PROJECT SERVER                        prints "ok <name>|<name>..."
//
// Prints "error <message>" and exits 1 on failure. With TAVIX_FAULT_POINT set it dies at that
// step of a save.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/platform/root.h"
#include "internal/studio/sessions/session_store.h"

namespace tavix::studio {
namespace {

Result<std::string> Run(const std::vector<std::string>& args) {
  if (args.size() < 3) return Error("usage: tavix_session_driver save|load|list PROJECT SERVER");
  std::unique_ptr<platform::Root> root = TAVIX_TRY(platform::Root::Open(args[1]));
  SessionStore store = TAVIX_TRY(OpenSessionStore(*root, args[2]));
  const std::string& command = args[0];
  if (command == "save" && args.size() >= 5) {
    std::vector<std::string> paths(args.begin() + 5, args.end());
    SessionInfo info = TAVIX_TRY(store.Save(args[3], {}, paths, args[4]));
    return std::to_string(info.updatedMs);
  }
  if (command == "load" && args.size() == 4) {
    SavedSession session = TAVIX_TRY(store.Load(args[3]));
    return session.notes;
  }
  if (command == "list" && args.size() == 3) {
    std::string names;
    for (const SessionInfo& info : TAVIX_TRY(store.List())) {
      names += (names.empty() ? "" : "|") + info.name;
    }
    return names;
  }
  return Error("unknown command");
}

}  // namespace
}  // namespace tavix::studio

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto result = tavix::studio::Run(args);
  if (!result.ok()) {
    std::printf("error %s\n", result.error().Message().c_str());
    return 1;
  }
  std::printf("ok %s\n", result->c_str());
  return 0;
}
