// Test helpers for verification: plan changes read from a project, and for runs against the
// local container engine whether one answers, direct docker commands for set-up and inspection,
// and the labelled leftovers a run must never leave.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/project/edits/plan.h"
#include "internal/project/snapshot.h"

namespace tavix::project::testing {

// A change that replaces the file's current text.
inline Change EditOf(const platform::Root& root, const std::string& path, const std::string& after) {
  auto before = readSource(root, path, 524288);
  EXPECT_TRUE(before.ok()) << (before.ok() ? "" : before.error().Message());
  Change change;
  if (before.ok()) change.before = *before;
  change.after = after;
  return change;
}

inline Change CreationOf(const std::string& path, const std::string& text) {
  Change change;
  change.before.path = path;
  change.before.mode = 0600;
  change.after = text;
  change.create = true;
  return change;
}

struct DockerResult {
  int exitCode = -1;
  std::string output;
};

// Runs the docker program with our environment; standard error is merged into the output.
inline DockerResult Docker(const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = "docker";
  spec.args = args;
  spec.env = platform::CurrentEnvironment();
  spec.stderrMode = platform::ProcessSpec::Stderr::kMerge;
  spec.timeout = std::chrono::seconds(120);
  auto result = platform::RunProcess(Context::Background(), spec);
  if (!result.ok()) return {};
  return {result->exitCode, result->output};
}

// Names of the verification containers that exist, running or not.
inline std::string VerificationContainers() {
  return std::string(TrimSpace(
      Docker({"ps", "-a", "--filter", "label=io.tavix.verification=true", "--format", "{{.Names}}"})
          .output));
}

// Skips the test when no engine answers or an image is missing, unless the environment asks
// for the engine (TAVIX_REQUIRE_DOCKER=1), in which case that is a failure.
#define TAVIX_REQUIRE_ENGINE(...)                                                               \
  do {                                                                                          \
    std::string missing_;                                                                       \
    if (!platform::LookPath("docker").ok() || Docker({"version"}).exitCode != 0) {              \
      missing_ = "no local container engine answers";                                           \
    } else {                                                                                    \
      for (const char* image_ : {__VA_ARGS__}) {                                                \
        if (Docker({"image", "inspect", image_}).exitCode != 0)                                 \
          missing_ = std::string("image ") + image_ + " is missing (scripts/verify-images.sh)"; \
      }                                                                                         \
    }                                                                                           \
    if (!missing_.empty()) {                                                                    \
      if (platform::GetEnv("TAVIX_REQUIRE_DOCKER") == "1") FAIL() << missing_;                  \
      GTEST_SKIP() << missing_;                                                                 \
    }                                                                                           \
  } while (0)

}  // namespace tavix::project::testing
