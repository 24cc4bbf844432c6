// A small program that runs one verification of a project, for tests that need a second
// program whose run can be killed part-way (its container and temporary folder then stay).
//
//   tavix_verify_driver PROFILE PROJECT
//
// Prints "exit <code>" or "error <message>" and exits 0 or 1.
#include <cstdio>
#include <string>

#include "internal/platform/root.h"
#include "internal/project/verify/verify.h"

int main(int argc, char** argv) {
  using namespace tavix;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavix_verify_driver PROFILE PROJECT\n");
    return 2;
  }
  auto root = platform::Root::Open(argv[2]);
  if (!root.ok()) {
    std::printf("error %s\n", root.error().Message().c_str());
    return 1;
  }
  project::VerificationRun run = project::Verify(Context::Background(), **root, argv[1], {});
  if (!run.ok()) {
    std::printf("error %s\n", run.error->Message().c_str());
    return 1;
  }
  std::printf("exit %d\n", run.verification.ExitCode);
  return 0;
}
