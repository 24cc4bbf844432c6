/*
 * Runs the docker command-line program for verification. resolveDocker finds the program and a
 * local socket or named-pipe endpoint, verificationImage turns an image name into a local id, and
 * verifySnapshot builds locked-down create arguments and passes them to runVerificationContainer.
 * Every call goes through dockerEngine::command, which puts --host first, strips DOCKER_HOST and
 * DOCKER_CONTEXT from the environment, and merges stderr into the captured output. It also maps
 * cancellation, timeout or a non-zero exit to an error. runVerificationContainer creates, starts,
 * inspects and removes one container in that order. Create and clean-up get their own limits, so a
 * stopped run still removes what it made.
 */
#include "internal/project/verify/engine.h"

#include <algorithm>
#include <charconv>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/process.h"
#include "internal/platform/process_mark.h"
#include "internal/project/verify/leftovers.h"
#include "internal/project/verify/npm.h"

namespace tavix::project {
namespace {

using namespace std::chrono_literals;

// Time limits for each docker step. The snapshot limit covers a whole verifySnapshot. The create
// and clean-up limits are taken from a background context, so they still apply after the caller's
// context has ended.
constexpr auto kContextQueryLimit = 5s;
constexpr auto kSnapshotRunLimit = 90s;
constexpr auto kCreateLimit = 8s;
constexpr auto kExitReadLimit = 6s;
constexpr auto kCleanupLimit = 8s;
// Handed to the process runner as killDrain on every docker call.
constexpr auto kDrainAfterKill = 2s;

// Label key whose value is a fresh random token for each container. It is checked before removing
// a container that this run may not have made.
constexpr std::string_view kOwnerLabel = "io.tavix.verification-owner";

// Ends a derived context when the scope does, on every way out.
class CancelOnExit {
 public:
  explicit CancelOnExit(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnExit() { cancel_(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  CancelFunc cancel_;
};

// Accepts only "sha256:" followed by exactly 64 lower-case hex digits, 71 characters in all. An
// upper-case digit or any surrounding whitespace rejects the id, which is why verificationImage
// trims the output first.
bool IsImageId(std::string_view id) {
  if (!HasPrefix(id, "sha256:") || id.size() != 7 + 64) return false;
  for (char c : id.substr(7)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Our environment without the named variables (compared ignoring case).
std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names) {
  std::vector<std::string> env;
  for (std::string& entry : platform::CurrentEnvironment()) {
    // The name is the text before the first '='. An entry with no '=' makes find return npos, so
    // the whole entry is taken as the name. Lower-casing lets "Docker_Host" match the lower-case
    // names that callers pass.
    std::string name = ToLower(std::string_view(entry).substr(0, entry.find('=')));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    env.push_back(std::move(entry));
  }
  return env;
}

// Parses the whole string as a decimal number. "0" gives 0. "", "x1" and "1 " give nullopt because
// from_chars fails or stops before the end. An out-of-range value also gives nullopt. A leading
// minus is accepted, so "-1" gives -1.
std::optional<int> parseExitCode(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// A field with no comma, quote, CR or LF is written as it is. Any other field is wrapped in
// quotes, with each inner quote doubled: source=/a"b becomes "source=/a""b". This keeps a comma in
// a folder path inside its own --mount field.
std::string csvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& field = fields[i];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

Result<std::string> randomVerificationToken() {
  // 17 bytes give 27 full base32 characters; the first 26 are kept.
  std::string bytes = TAVIX_TRY(RandomBytes(17));
  return ToLower(Base32Encode(bytes).substr(0, 26));
}

// Runs docker with --host and its value first (when host is set), then args. A process that cannot
// be launched gives empty output and the runner's error. Otherwise the captured output is always
// returned. Its error is the context's error (or a deadline error) on cancel or timeout, or "exit
// status N" on a non-zero exit.
dockerRun dockerEngine::command(const Context& ctx, const std::vector<std::string>& args,
                                bool watched) const {
  platform::ProcessSpec spec;
  spec.program = program;
  if (host.empty()) {
    // Only the context query runs without an endpoint. It asks for the context that was chosen,
    // which the CLI would otherwise let DOCKER_HOST override.
    spec.env = environmentWithout({"docker_host"});
  } else {
    // Nothing but the endpoint given decides which engine is reached.
    spec.args = {"--host", host};
    spec.env = environmentWithout({"docker_host", "docker_context"});
  }
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.stderrMode = platform::ProcessSpec::Stderr::kMerge;
  // A test that prints too much keeps running to its own end; the capture keeps its head and tail.
  verificationOutput captured;
  // Only watched calls look up the watch, so the create, inspect and rm calls never reach the
  // page.
  const TestRunWatch* watch = watched ? testRunWatch(ctx) : nullptr;
  // The page is shown the run as it goes, up to what a capture holds; the result then gives the
  // kept head and tail.
  size_t shown = 0;
  spec.onOutput = [&captured, &shown, watch](std::string_view piece) {
    captured.Write(piece);
    // Once kMaxVerificationOutput bytes have been forwarded, the page gets nothing more, while the
    // capture still sees every byte. With a limit L, shown at L-3 and a 10-byte piece: 3 bytes are
    // forwarded and shown becomes L.
    if (watch == nullptr || shown >= kMaxVerificationOutput) return;
    std::string_view part = piece.substr(0, kMaxVerificationOutput - shown);
    shown += part.size();
    watch->output(part);
  };
  spec.killDrain = kDrainAfterKill;
  auto result = platform::RunProcess(ctx, spec);
  if (!result.ok()) return {"", result.error()};
  dockerRun run{captured.Text(), std::nullopt};
  // Cancellation and timeout are checked before the exit code, because a killed client's exit code
  // says nothing about the test.
  if (result->canceled || result->timedOut) {
    run.error = ctx.Err().value_or(DeadlineExceeded());
  } else if (result->exitCode != 0) {
    run.error = Errorf("exit status %d", result->exitCode);
  }
  return run;
}

// DOCKER_HOST is used as given unless it is blank or DOCKER_CONTEXT is set. In that case host is
// cleared, so command runs the context query without --host and with DOCKER_HOST removed. The
// endpoint the query prints then becomes the host.
Result<dockerEngine> resolveDocker(const Context& ctx) {
  auto program = platform::LookPath("docker");
  if (!program.ok()) {
    return Error("verification requires a local Docker engine and the docker CLI on PATH");
  }
  dockerEngine engine{*program, std::string(TrimSpace(platform::GetEnv("DOCKER_HOST")))};
  if (engine.host.empty() || !platform::GetEnv("DOCKER_CONTEXT").empty()) {
    engine.host.clear();
    auto [query_ctx, cancel] = WithTimeout(ctx, kContextQueryLimit);
    CancelOnExit release(cancel);
    dockerRun run =
        engine.command(query_ctx, {"context", "inspect", "--format", "{{.Endpoints.docker.Host}}"});
    if (run.error) return Error("could not read the active Docker context");
    engine.host = std::string(TrimSpace(run.output));
  }
  // Only a Unix socket path or a local Windows named pipe passes. Any other scheme, or an empty
  // answer from the context query, is refused.
  if (!HasPrefix(engine.host, "unix:///") && !HasPrefix(engine.host, "npipe:////./pipe/")) {
    return Error("verification needs a local Docker socket or Windows named pipe");
  }
  return engine;
}

Result<std::string> dockerEngine::verificationImage(const Context& ctx,
                                                    const std::string& image) const {
  // A failed inspect and an output that is not a full image id give the same error. Create runs
  // with --pull never, so the image must already be local.
  dockerRun run = command(ctx, {"image", "inspect", "--format", "{{.Id}}", image});
  std::string id(TrimSpace(run.output));
  if (run.error || !IsImageId(id)) {
    return Errorf("prepare the local Docker image %s before verifying", image);
  }
  return id;
}

// args[0] is always "create", which runVerificationContainer swaps for its own labelled create.
// The profile's optional volume mount and env entries follow the fixed flags, then the image id.
// Everything after the image id goes to /usr/bin/timeout, which signals the command at 75s and
// kills it 3s later if it is still running.
std::vector<std::string> verificationArgs(const std::string& name, const std::string& folder,
                                          const std::string& imageId,
                                          const verificationProfile& profile) {
  // An empty profile user falls back to 65532:65532. The workspace is bind-mounted read-only, so
  // /tmp is the only writable place, and it is executable only for profiles with executableTmp.
  std::vector<std::string> args = {
      "create",
      "--name", name,
      "--label", "io.tavix.verification=true",
      "--pull", "never",
      "--network", "none",
      "--read-only",
      "--user", profile.user.empty() ? "65532:65532" : profile.user,
      "--cap-drop", "ALL",
      "--security-opt", "no-new-privileges=true",
      "--cpus", "1",
      "--memory", "512m",
      "--memory-swap", "512m",
      // Room for ordinary suites that start a hundred threads, and still a bound on a fork bomb.
      "--pids-limit", "512",
      "--ulimit", "nofile=256:256",
      "--shm-size", "16m",
      "--log-driver", "none",
      "--mount", csvRecord({"type=bind", "source=" + folder, "target=/workspace", "readonly"}),
      "--workdir", "/workspace",
      "--tmpfs", profile.executableTmp ? "/tmp:rw,nosuid,nodev,exec,size=384m"
                                       : "/tmp:rw,nosuid,nodev,noexec,size=384m",
      "--env", "HOME=/tmp",
      "--entrypoint", "/usr/bin/timeout",
  };
  if (!profile.volumeMount.empty()) {
    args.push_back("--mount");
    args.push_back(profile.volumeMount);
  }
  for (const std::string& entry : profile.env) {
    args.push_back("--env");
    args.push_back(entry);
  }
  // The image id ends docker's own options; every later argument belongs to the entry point.
  args.push_back(imageId);
  args.push_back("--kill-after=3s");
  args.push_back("75s");
  args.insert(args.end(), profile.command.begin(), profile.command.end());
  return args;
}

// One limit covers npm setup, create, the test run and the exit read. For the npm profile,
// configureNPMVerification is handed the profile copy before its arguments are built. The
// container name takes a fresh random token.
VerificationRun dockerEngine::verifySnapshot(const Context& ctx, const platform::Root& root,
                                             std::string_view profileName,
                                             const std::string& folder,
                                             const std::string& imageId,
                                             verificationProfile profile) const {
  auto [run_ctx, cancel] = WithTimeout(ctx, kSnapshotRunLimit);
  CancelOnExit release(cancel);
  if (profileName == "npm") {
    Status configured = configureNPMVerification(run_ctx, *this, root, folder, imageId, profile);
    if (!configured.ok()) return {{}, configured.error()};
  }
  auto token = randomVerificationToken();
  if (!token.ok()) return {{}, token.error()};
  std::string name = "tavix-verify-" + *token;
  return runVerificationContainer(run_ctx, name, verificationArgs(name, folder, imageId, profile));
}

// Creates the container from args, starts it attached, reads its exit state, then removes it. The
// exit code is kept only when inspect reports "exited" with a number, and either the attach
// succeeded or the code is non-zero.
VerificationRun dockerEngine::runVerificationContainer(const Context& ctx,
                                                       const std::string& name,
                                                       const std::vector<std::string>& args) const {
  VerificationRun run;
  auto owner = randomVerificationToken();
  if (!owner.ok()) return {{}, owner.error()};

  // The process label lets a later run clear this container should our program die meanwhile.
  std::vector<std::string> create = {
      "create", "--label", std::string(kOwnerLabel) + "=" + *owner, "--label",
      std::string(kVerificationProcessLabel) + "=" + platform::CurrentProcessMark()};
  // args.begin() + 1 skips the caller's "create", so args must hold at least that element.
  create.insert(create.end(), args.begin() + 1, args.end());
  bool created = false;
  {
    // A Stop does not cut the create short: the engine may still make a container after its
    // client was killed, too late for the removal below to see it. The create has its own limit.
    auto [create_ctx, cancel] = WithTimeout(Context::Background(), kCreateLimit);
    CancelOnExit release(cancel);
    dockerRun made = command(create_ctx, create);
    if (made.error) {
      run.error = Errorf("could not create the verification container: %s", TrimSpace(made.output));
    } else {
      created = true;
    }
  }
  // A create that succeeds after the run's context has ended is not started. created stays true,
  // so the container is still removed below.
  if (auto ended = ctx.Err(); created && ended) {
    run.error = Wrap(*ended, "verification stopped");
  } else if (created) {
    dockerRun started = command(ctx, {"start", "--attach", name}, /*watched=*/true);
    run.verification.Output = std::move(started.output);
    if (auto ended = ctx.Err()) {
      run.error = Wrap(*ended, "verification stopped");
    } else {
      auto [exit_ctx, cancel] = WithTimeout(ctx, kExitReadLimit);
      CancelOnExit release(cancel);
      dockerRun state =
          command(exit_ctx, {"inspect", "--format", "{{.State.Status}} {{.State.ExitCode}}", name});
      // inspect must print exactly two fields, "exited" and an integer. A running container, a
      // missing or non-numeric code, or a failed inspect leaves code empty.
      std::vector<std::string_view> parts = Fields(state.output);
      std::optional<int> code;
      if (!state.error && parts.size() == 2 && parts[0] == "exited") code = parseExitCode(parts[1]);
      if (!code) {
        run.error = Error("the verification container could not finish");
      } else if (!started.error || *code != 0) {
        run.verification.ExitCode = *code;
      } else {
        run.error = Error("could not read the verification exit status");
      }
    }
  }

  // Clean-up has its own limit: a cancelled or timed-out run still removes its container.
  auto [cleanup_ctx, cancel] = WithTimeout(Context::Background(), kCleanupLimit);
  CancelOnExit release(cancel);
  if (!created) {
    // The name may belong to another run: remove it only when it carries our owner token.
    dockerRun label = command(cleanup_ctx, {"inspect", "--format",
                                            "{{index .Config.Labels \"" + std::string(kOwnerLabel) +
                                                "\"}}",
                                            name});
    // A failed inspect prints something other than the token, so nothing is removed.
    if (TrimSpace(label.output) != *owner) return run;
  }
  dockerRun removed = command(cleanup_ctx, {"rm", "-f", name});
  // "No such container" in the output counts as already removed. Any other failure becomes the
  // error, or is joined to an earlier one.
  if (removed.error && removed.output.find("No such container") == std::string::npos) {
    Error failed = Errorf("could not remove verification container %s", name);
    run.error = run.error ? Join({*run.error, failed}) : failed;
  }
  return run;
}

}  // namespace tavix::project
