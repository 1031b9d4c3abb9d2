// macOS: the system's own alerts, shown by osascript. The texts travel as arguments of the
// script, never inside its source, so no text can change what the script does.
#include "host/common/process.h"
#include "setup/dialogs.h"

namespace quorvex::setup {
namespace {

constexpr const char* osascript = "/usr/bin/osascript";

std::vector<std::string> script(std::initializer_list<const char*> lines) {
  std::vector<std::string> argv{osascript};
  for (const char* line : lines) argv.insert(argv.end(), {"-e", line});
  return argv;
}

class alertDialogs : public dialogs {
 public:
  // The first button is the default one, and the rightmost; Cancel (or Escape) ends the script
  // with an error, which counts as not confirmed.
  result<bool> ask(const question& q) override {
    auto argv = script({"on run argv", "activate",
                        "display alert (item 1 of argv) message (item 2 of argv) buttons "
                        "{item 4 of argv, item 3 of argv} default button (item 3 of argv) "
                        "cancel button (item 4 of argv)",
                        "return button returned of result", "end run"});
    argv.insert(argv.end(), {q.message, q.informative, q.confirm, cancelButton});
    auto done = process::run(argv);
    if (!done) return fail(done.error());
    return done->exitStatus == 0 && done->out == q.confirm + "\n";
  }

  void alert(const std::string& message, const std::string& informative) override {
    auto argv = script({"on run argv", "activate",
                        "display alert (item 1 of argv) message (item 2 of argv) as critical "
                        "buttons {\"OK\"} default button \"OK\"",
                        "end run"});
    argv.insert(argv.end(), {message, informative});
    (void)process::run(argv);
  }
};

}  // namespace

// The Info.plist of the app bundle makes the launcher an accessory app (no Dock icon, no menu
// bar); assumeYes has no place on a Mac, where the dialogs are always shown.
std::unique_ptr<dialogs> systemDialogs(bool) { return std::make_unique<alertDialogs>(); }

}  // namespace quorvex::setup
