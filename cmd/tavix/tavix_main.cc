// The tavix command-line program's entry point: Ctrl+C ends the running step, and whatever it
// started is released before the program exits.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/tavix/run.h"
#include "internal/platform/signals.h"

int main(int argc, char** argv) {
  using namespace tavix;
  platform::BlockTerminationSignals();
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto watch = platform::TerminationWatch::Start([cancel = cancel] { cancel(); });
  if (!watch.ok()) {
    std::cerr << "tavix: " << watch.error().Message() << "\n";
    return 1;
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = cli::Run(ctx, args, std::cout, std::cerr);
  cancel();
  return status;
}
