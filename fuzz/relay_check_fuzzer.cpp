// The relay's check of a tool's request: the path (first line of the input) and the body (the
// rest) against a selected configuration chosen by the first byte. The check never crashes,
// and what it passes is a JSON object naming the model of the route for the path's tool.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "host/common/json.h"
#include "host/runtime/configuration.h"
#include "host/runtime/relay_check.h"

namespace quorvex::fuzz {
namespace {

runtime::configuration selected(std::uint8_t choice) {
  runtime::configuration c;
  c.Target = "codex";
  c.Model = "gpt-5-codex";
  switch (choice % 3) {
    case 0:
      break;  // the one route of Target and Model
    case 1:
      c.Routes = {{"codex", "gpt-5-codex"}, {"claude-code", "claude-sonnet-4-5"}};
      break;
    default:
      c.Routes.emplace();  // present and empty: no route at all
  }
  return c;
}

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  input in(data, size);
  const std::uint8_t choice = in.byte();
  const std::optional<runtime::configuration> c =
      choice == 0xFF ? std::nullopt : std::optional(selected(choice));
  const std::string_view path = in.until('\n');
  const std::string_view body = in.rest();
  if (!runtime::routedModel(path, c, body)) return 0;

  require(c.has_value(), "nothing passes without a selected configuration");
  require(path.starts_with("/v1/"), "only the tools' API paths pass", path);
  auto parsed = json::parse(body);
  require(parsed && parsed->value.isObject(), "a passed body is a JSON object");
  const std::string model = parsed->value.text("model");
  bool routed = false;
  for (const runtime::configurationRoute& r : runtime::routeList(*c)) routed |= r.Model == model;
  require(routed, "a passed body names a route's model", model);
  return 0;
}
