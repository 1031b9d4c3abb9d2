// quorvex-setup: runs setup once, shows a failure in an alert, and ends with 0 after success or a
// cancelled question, 1 after a failure.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "host/common/running_executable.h"
#include "host/common/user_home.h"
#include "setup/dialogs.h"
#include "setup/embedded_manifest.h"
#include "setup/flow.h"
#include "setup/platform.h"
#include "setup/unpack.h"

namespace {

using namespace quorvex;

constexpr const char* usage =
    "Usage: quorvex-setup [--yes]\n"
    "Installs the QUORVEX host tool in ~/.quorvex/tools and has it install automatic startup.\n"
    "  --yes  answer the confirmation with its first button (for use without a terminal)\n";

std::string_view manifestText() {
#ifdef QUORVEX_TEST_VARIANT
  // The variant that the end-to-end tests run, beside distributables they make themselves.
  if (const char* m = std::getenv("QUORVEX_TEST_SETUP_MANIFEST"); m != nullptr && *m != '\0') {
    return m;
  }
#endif
  return setup::embeddedManifest();
}

result<> runSetup(setup::dialogs& ask) {
  std::string home = userHome();
  if (home.empty()) return fail("Your home directory could not be found.");
  auto executable = runningExecutable();
  if (!executable) return fail(executable.error());
  setup::setupEnvironment env{
      .home = home,
      .manifest = std::string(manifestText()),
      .platformKey = setup::platformKey(),
      .resources = setup::resourcesFolder(*executable),
      .agentDefinition = setup::agentDefinitionPath(home),
      .ask = &ask,
      .unpack = setup::unpackArchive,
  };
  return setup::setup(env);
}

// A library exception is shown like any other failure rather than ending the process unseen.
result<> guarded(setup::dialogs& ask) {
  try {
    return runSetup(ask);
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool yes = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--yes" || a == "-yes") {
      yes = true;
    } else if (a == "-h" || a == "--help" || a == "-help") {
      std::cout << usage;
      return 0;
    } else if (!a.starts_with("-psn_")) {  // the process serial number older Finders pass
      std::cerr << "quorvex-setup: unknown argument " << a << "\n" << usage;
      return 2;
    }
  }
  auto dialogs = setup::systemDialogs(yes);
  if (auto done = guarded(*dialogs); !done) {
    dialogs->alert(setup::failedTitle, done.error().text());
    return 1;
  }
  return 0;
}
