// Settings transactions on files of 10 KB, 100 KB and 1 MB in both formats: prepare alone,
// and prepare + apply + restore, the way a terminal apply and a later restore run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/settings/backup.h"
#include "host/settings/edits.h"

namespace {

namespace fs = std::filesystem;
using quorvex::settings::Profile;

// The values are given by position, so their order must follow the fields of Profile. Each model
// differs from the one the generated file starts with (claude-opus-4 or o3), so the profile is a
// real change to that file.
Profile route(bool codex) {
  if (codex) {
    return {"bench",       "Bench",  "codex",   "openai-responses", "https://llm.example.net/v1",
            "gpt-5-codex", "bearer", "sk-bench"};
  }
  return {"bench",
          "Bench",
          "claude-code",
          "anthropic-messages",
          "https://api.example.com",
          "claude-sonnet-4-5",
          "api-key",
          "sk-bench"};
}

// A Claude Code settings file grown with permission rules and project entries to about size.
std::string claudeSettings(std::size_t size) {
  // The text holds forms that a JSON writer might put out differently, such as 1.50 and the
  // characters <, > and &.
  std::string text =
      "{\n  \"env\": {\"ANTHROPIC_MODEL\": \"claude-opus-4\", \"N\": 1.50},\n"
      "  \"permissions\": {\"allow\": [\n";
  // The length is tested before each entry is added, so the result passes size by at most one
  // entry and the closing lines.
  for (int i = 0; text.size() < size; ++i) {
    text += fmt::format("    \"Bash(npm run task-{} --flag <x> && echo done)\",\n", i);
  }
  // The last entry has no comma, which keeps the list valid JSON even when the loop added nothing.
  text += "    \"Read(~/.zshrc)\"\n  ]}\n}\n";
  return text;
}

// A Codex config grown with provider and profile tables, comments and dates to about size.
std::string codexConfig(std::size_t size) {
  std::string text = "# bench\nmodel = \"o3\"\nmodel_provider = \"openai\"\n";
  for (int i = 0; text.size() < size; ++i) {
    // The number makes every table name unique, as TOML forbids defining a table twice: round 3
    // adds model_providers.p3 and profiles.p3. Doubled braces come out of fmt as single ones.
    text += fmt::format(
        "\n# provider {0}\n[model_providers.p{0}]\nname = \"Provider {0}\"\n"
        "base_url = \"https://p{0}.example.com/v1\"\nwire_api = \"responses\"\n"
        "retries = {0}\nadded = 2025-10-14\nheaders = {{ X-Team = \"t{0}\" }}\n"
        "\n[profiles.p{0}]\nmodel = \"m{0}\"\nratio = 0.5\n",
        i);
  }
  return text;
}

struct benchHome {
  std::string path;
  benchHome(bool codex, std::size_t size) {
    // mkdtemp replaces the X's in this buffer, so it needs a string of its own that can be written
    // to.
    std::string pattern = (fs::temp_directory_path() / "quorvex-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    std::string file = path + (codex ? "/.codex/config.toml" : "/.claude/settings.json");
    fs::create_directories(fs::path(file).parent_path());
    // The temporary stream closes here, so the whole file is on disk before the first prepare.
    std::ofstream(file, std::ios::binary) << (codex ? codexConfig(size) : claudeSettings(size));
  }
  ~benchHome() { fs::remove_all(path); }
};

void prepareOnly(benchmark::State& state, bool codex) {
  benchHome home(codex, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto plan = quorvex::settings::prepare(home.path, route(codex));
    if (!plan) state.SkipWithError(plan.error().text().c_str());
    benchmark::DoNotOptimize(plan);
  }
  // Counts the nominal size, not the slightly larger real one: 100 iterations at 10 KB count as
  // 1,024,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void prepareApplyRestore(benchmark::State& state, bool codex) {
  benchHome home(codex, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto plan = quorvex::settings::prepare(home.path, route(codex));
    // Each step runs only if the one before it succeeded, and otherwise hands on its error. The
    // check below thus reports the first failure, and dir is known to hold a value when it is
    // removed.
    auto dir = plan ? quorvex::settings::apply(home.path, *plan) : std::unexpected(plan.error());
    auto restored =
        dir ? quorvex::settings::restore(home.path, *dir) : std::unexpected(dir.error());
    if (!restored) {
      state.SkipWithError(restored.error().text().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove_all(*dir);  // backups of 1 MB would otherwise fill the disk
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The largest size is 1024 * kb, which is 1,048,576 bytes.
constexpr int64_t kb = 1024;

BENCHMARK_CAPTURE(prepareOnly, json, false)
    ->Arg(10 * kb)
    ->Arg(100 * kb)
    ->Arg(1024 * kb)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepareOnly, toml, true)
    ->Arg(10 * kb)
    ->Arg(100 * kb)
    ->Arg(1024 * kb)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepareApplyRestore, json, false)
    ->Arg(10 * kb)
    ->Arg(100 * kb)
    ->Arg(1024 * kb)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepareApplyRestore, toml, true)
    ->Arg(10 * kb)
    ->Arg(100 * kb)
    ->Arg(1024 * kb)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
