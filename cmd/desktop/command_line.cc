// The program's command line.
#include "cmd/desktop/command_line.h"

#include "internal/base/format.h"

namespace tavix::desktop {

Result<CommandLine> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      // "--" ends the options, and any argument after it is an error because the program takes no
      // positional arguments.
      if (i + 1 < argc) return Errorf("unexpected argument %q", argv[i + 1]);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') return Errorf("unexpected argument %q", arg);
    // One or two leading dashes are accepted: "-project" and "--project" both give "project",
    // while a bare "-" was rejected above.
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::string value;
    bool has_value = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "serve") {
      if (has_value) return Error("flag --serve takes no value");
      out.serve = true;
      continue;
    }
    if (name != "project" && name != "listen") return Errorf("flag provided but not defined: -%s", name);
    if (!has_value) {
      if (i + 1 >= argc) return Errorf("flag needs an argument: -%s", name);
      // Without "=", the next argument is taken as the value even when it begins with a dash.
      value = argv[++i];
    }
    (name == "project" ? out.project : out.listen) = value;
  }
  return out;
}

}  // namespace tavix::desktop
