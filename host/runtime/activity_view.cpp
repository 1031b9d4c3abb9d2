// The activity view's connection part, from the console's own record.
#include <chrono>

#include "host/runtime/runtime_console.h"
#include "host/settings/files.h"

namespace quorvex::runtime {
namespace {

double wallMs(clock::timePoint t) {
  auto wall = std::chrono::system_clock::now() +
              std::chrono::duration_cast<std::chrono::system_clock::duration>(t - clock::now());
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
}

}  // namespace

json::value runtimeConsole::activity() {
  json::object view = relay_.activity().toJSON();
  std::lock_guard lock(mu);
  if (state_.active) {
    json::array tools;
    for (const std::string& tool : state_.applied_tools) {
      auto t = settings::parseTool(tool);
      if (!t) continue;
      tools.push_back(json::object{
          {"tool", tool},
          {"settings", (std::filesystem::path(home_) / settings::settingsTarget(*t)).string()}});
    }
    view.push_back({"connection", json::object{{"expires_at_ms", wallMs(session_.expires())},
                                               {"relay", "http://" + toolConnection_.address()},
                                               {"tools", std::move(tools)}}});
  }
  if (state_.phase == phase::awaitingPhone && cancelOperation_ && cancelOperation_->deadline()) {
    view.push_back({"phone_deadline_ms", wallMs(*cancelOperation_->deadline())});
  }
  return view;
}

}  // namespace quorvex::runtime
