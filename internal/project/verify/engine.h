// The local container engine, reached only through runs of the docker command-line program with
// fixed arguments: engine discovery, image lookup, and one locked-down test container per run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/verify/profiles.h"
#include "internal/project/verify/verification_output.h"
#include "internal/project/verify/verify.h"

namespace tavix::project {

// One docker run: its output, and its error (non-zero exit, start failure or context end).
struct dockerRun {
  std::string output;
  std::optional<Error> error;
};

struct dockerEngine {
  std::string program;  // the docker program found on the search path
  std::string host;     // the engine endpoint passed as --host; empty only for the context query

  // With `watched`, the run's output also goes to the context's test run watch as it arrives.
  dockerRun command(const Context& ctx, const std::vector<std::string>& args,
                    bool watched = false) const;
  // The local image id ("sha256:" and 64 digits); images are never pulled.
  Result<std::string> verificationImage(const Context& ctx, const std::string& image) const;
  VerificationRun verifySnapshot(const Context& ctx, const platform::Root& root,
                                 std::string_view profileName, const std::string& folder,
                                 const std::string& imageId, verificationProfile profile) const;
  VerificationRun runVerificationContainer(const Context& ctx, const std::string& name,
                                           const std::vector<std::string>& args) const;
  Status requireNPMVolume(const Context& ctx, const std::string& volume,
                          const std::string& key) const;
};

// The watch a run's context carries, if any.
const TestRunWatch* testRunWatch(const Context& ctx);

// Finds the docker program and a local engine endpoint (a Unix socket or a Windows named pipe).
Result<dockerEngine> resolveDocker(const Context& ctx);

// The `docker create` arguments of one test container, in their fixed order.
std::vector<std::string> verificationArgs(const std::string& name, const std::string& folder,
                                          const std::string& imageId,
                                          const verificationProfile& profile);

// A record of comma-separated fields with standard CSV quoting and no line end.
std::string csvRecord(const std::vector<std::string>& fields);

// 26 random characters of the lower-case base32 alphabet, from a cryptographic source.
Result<std::string> randomVerificationToken();

}  // namespace tavix::project
