// SIGKILL at random moments of what changes a user's files: the runtime console pointing the
// tools at its relay and putting them back, and the setup launcher installing the host tool.
// Each killed program is started again as the user would start it, and what it leaves must be
// what a run without the kill leaves. The delays are random across the measured length of each
// operation; the seed is printed, QUORVEX_KILL_SEED repeats it and QUORVEX_KILL_ROUNDS sets the
// kills of each kind. Where the kills landed is printed, and a kind whose kills all fell before
// or after its operation fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <latch>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "host/common/build_settings.h"
#include "host/common/json.h"
#include "host/common/process.h"
#include "tests/e2e/runtime_console.h"
#include "tests/e2e/setup_cli.h"

namespace quorvex::e2e {
namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;

// Kills of each kind in make test; a run by hand raises them (README, "Settings safety").
constexpr int defaultKills = 8;
// Half the kills fall anywhere from the start to this far past the slowest measured end of the
// operation (at least killReachMinimum), so that some land before and after it too; the other
// half between the first change and the end of the quickest measured run, where the files
// change. A kind none of whose kills landed inside gets as many again before it fails.
constexpr double killReach = 1.25;
constexpr microseconds killReachMinimum{2000};
// A start sweeps our temporaries older than 10 s; one aged by this much is surely past it.
constexpr std::chrono::seconds temporaryAgeing{60};
// How long the host tool that a killed setup started may take to end on its own.
constexpr auto orphanWait = 10s;
// Installs timed without a kill.
constexpr int unkilledInstalls = 3;
// How often a round looks at the files while it times an operation of a few milliseconds.
constexpr microseconds pollFast{200};

int knob(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

int killsOfEachKind() { return std::max(1, knob("QUORVEX_KILL_ROUNDS", defaultKills)); }

std::uint32_t killSeed() {
  const char* v = std::getenv("QUORVEX_KILL_SEED");
  if (v != nullptr && *v != '\0') return static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
  return std::random_device{}();
}

void ageBy(const fs::path& p, std::chrono::seconds age) {
  const std::time_t then = std::time(nullptr) - age.count();
  const timespec times[2] = {{then, 0}, {then, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

microseconds since(steady_clock::time_point t0) {
  return std::chrono::duration_cast<microseconds>(steady_clock::now() - t0);
}

std::string millis(microseconds d) {
  std::ostringstream out;
  out.precision(1);
  out << std::fixed << d.count() / 1000.0 << " ms";
  return out.str();
}

// When an operation run without a kill was first seen to change a file, and seen to be done,
// from its start.
struct span {
  microseconds first{}, done{};
};

// Of several runs: the quickest, and the slowest end.
struct spans {
  std::optional<span> quickest;
  microseconds slowest{};

  void add(const span& s) {
    if (!quickest || s.done < quickest->done) quickest = s;
    slowest = std::max(slowest, s.done);
  }
};

// How long after t0 changed() and done() were first seen to hold; polled often enough to time
// an operation of a few milliseconds, and given up after stateWait.
span seen(steady_clock::time_point t0, const std::function<bool()>& changed,
          const std::function<bool()>& done) {
  std::optional<microseconds> first;
  for (;;) {
    const microseconds now = since(t0);
    if (!first && changed()) first = now;
    if (done() || now > stateWait) return {first.value_or(now), now};
    std::this_thread::sleep_for(pollFast);
  }
}

// The kill delays of one kind, drawn from the seeded generator: even kills across the whole
// reach, odd ones within the measured span.
class killDelays {
 public:
  explicit killDelays(const spans& s)
      : reach_(std::max(killReachMinimum,
                        std::chrono::duration_cast<microseconds>(s.slowest * killReach))),
        within_(s.quickest.value_or(span{}).first.count(),
                s.quickest.value_or(span{}).done.count()) {}

  microseconds next(int kill, std::mt19937& random) {
    auto& d = kill % 2 == 0 ? across_ : within_;
    return microseconds(d(random));
  }
  std::string text(const std::string& from) const {
    return "0-" + millis(reach_) + " after " + from + ", half of them " +
           millis(microseconds(within_.a())) + "-" + millis(microseconds(within_.b())) +
           " (the quickest run's first change to its end)";
  }

 private:
  microseconds reach_;
  std::uniform_int_distribution<long> across_{0, reach_.count()};
  std::uniform_int_distribution<long> within_;
};

// Where the kills of one kind landed: the step the files had reached, counted.
struct landings {
  landings(std::string k, std::string s) : kind(std::move(k)), span(std::move(s)) {}

  std::string kind, span;
  std::map<std::string, int> at;
  int inside = 0, total = 0;

  void add(const std::string& where, bool within) {
    ++at[where];
    ++total;
    inside += within ? 1 : 0;
  }
  std::string summary() const {
    std::ostringstream out;
    out << "  " << kind << ": " << total << " kills " << span << ", " << inside << " inside it\n";
    for (const auto& [where, n] : at) out << "    " << n << "  " << where << "\n";
    return out.str();
  }
};

// Steps done, in the order the operation makes them: the last one done, "before anything", or
// every one done when they are not a prefix of the order.
struct stepLabel {
  std::string where;
  bool inside = false;
};
stepLabel labelOf(const std::vector<std::pair<std::string, bool>>& steps) {
  std::size_t done = 0;
  while (done < steps.size() && steps[done].second) ++done;
  bool prefix = std::none_of(steps.begin() + static_cast<long>(done), steps.end(),
                             [](const auto& s) { return s.second; });
  if (!prefix) {
    std::string all = "out of order:";
    for (const auto& [name, did] : steps) {
      if (did) all += " " + name + ";";
    }
    return {all, true};
  }
  if (done == 0) return {"before anything", false};
  return {"after " + steps[done - 1].first + " (" + std::to_string(done) + " of " +
              std::to_string(steps.size()) + ")",
          done < steps.size()};
}

// The first open of anything in a folder, as the restore's first read of the backups is.
class openWatch {
 public:
  explicit openWatch(const fs::path& dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~openWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  openWatch(const openWatch&) = delete;
  openWatch& operator=(const openWatch&) = delete;
  bool await(std::chrono::milliseconds bound) const {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
  }

 private:
  int fd_;
};

// --- The runtime console ---------------------------------------------------------------------

enum class operation { apply, unplug, restore };
constexpr operation operations[] = {operation::apply, operation::unplug, operation::restore};

std::string nameOf(operation o) {
  switch (o) {
    case operation::apply:
      return "apply (POST /api/apply)";
    case operation::unplug:
      return "restore at the unplug";
    case operation::restore:
      return "restore (POST /api/restore)";
  }
  return "";
}

// The user's files and what the user does to them while connected. The files a round edits are
// laid out as a restore writes them when it goes key by key (sorted keys, the writer's layout),
// and each edit keeps them so: the user's bytes, which nothing rewrites when the kill came
// before the apply wrote a file, then compare with what a restore writes.
struct userEdits {
  std::string name;
  std::string claude, codex;  // the files before the connection
  bool ownKeys = false;       // a key of the user's own added to each file
  bool model = false;         // and Codex's model, which the connection wrote, set by the user
};

const userEdits editCases[] = {
    // Untouched, the files come back byte for byte whatever their layout: comments, spacing,
    // unsorted keys.
    {"no edits", "{\"theme\":\"dark\",   \"model\": \"opus\"}\n",
     "# my own settings\nmodel = \"o3\"\n\n[history]\npersistence = \"none\"\n"},
    {"a key of the user's own in each file",
     "{\n  \"model\": \"opus\",\n  \"theme\": \"dark\"\n}\n",
     "model = \"o3\"\n\n[history]\npersistence = \"none\"\n", true},
    {"own keys, and Codex's model set by the user",
     "{\n  \"model\": \"opus\",\n  \"theme\": \"dark\"\n}\n",
     "model = \"o3\"\n\n[history]\npersistence = \"none\"\n", true, true},
};

// The edits, made to the text as the user's editor would: each file's new first key sorts
// before every other, and Codex's model line is rewritten where it stands.
std::string editedClaude(const userEdits& e, const std::string& text) {
  if (!e.ownKeys) return text;
  EXPECT_TRUE(text.starts_with("{\n")) << text;
  return "{\n  \"$schema\": \"https://json.schemastore.org/claude-code-settings.json\",\n" +
         text.substr(std::min<std::size_t>(2, text.size()));
}
std::string editedCodex(const userEdits& e, std::string text) {
  if (e.ownKeys) text = "approval_policy = \"on-request\"\n" + text;
  if (e.model) {
    auto at = text.find("\nmodel = \"");
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) {
      text = text.substr(0, at) + "\nmodel = \"gpt-5\"" + text.substr(text.find('\n', at + 1));
    }
  }
  return text;
}

// What a restore that goes key by key leaves of the edited files: a table that the connection
// created stays, empty, as every key-by-key restore leaves it.
std::string restoredClaude(const userEdits& e) {
  std::string text = editedClaude(e, e.claude);
  if (!e.ownKeys) return text;
  const std::size_t afterSchema = text.find('\n', 2) + 1;
  return text.substr(0, afterSchema) + "  \"env\": {},\n" + text.substr(afterSchema);
}
std::string restoredCodex(const userEdits& e) {
  std::string text = editedCodex(e, e.codex);
  return e.ownKeys ? text + "\n[model_providers]\n" : text;
}

// One backup folder of this round.
struct record {
  fs::path dir;
  std::string cli;  // empty until its transaction.json is written
  bool original = false, restored = false;
};

class ConsoleKills : public RuntimeConsole {
 protected:
  fs::path claude() const { return home / ".claude" / "settings.json"; }
  fs::path codex() const { return home / ".codex" / "config.toml"; }
  fs::path backups() const { return home / ".quorvex" / "backup"; }
  fs::path tokenFile() const { return home / ".quorvex" / "local-connection-token"; }
  fs::path fileOf(const std::string& cli) const { return cli == "codex" ? codex() : claude(); }

  std::vector<record> records() const {
    std::vector<record> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups(), ec)) {
      record r;
      r.dir = e.path();
      r.original = fs::exists(e.path() / "original");
      if (fs::exists(e.path() / "transaction.json")) {
        json::value tx = parsed(readAll(e.path() / "transaction.json"));
        r.cli = tx.text("cli");
        r.restored = tx.flag("restored");
      }
      found.push_back(r);
    }
    std::sort(found.begin(), found.end(),
              [](const record& a, const record& b) { return a.dir < b.dir; });
    return found;
  }

  // Our temporaries beside the tools' settings.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> found;
    for (const fs::path& dir : {claude().parent_path(), codex().parent_path()}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().starts_with(".quorvex-")) found.push_back(e.path());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Files under the home holding the token, but for its own file, the backup records (which
  // hold the values written, by design) and those named in allowed.
  std::vector<std::string> tokenCopies(const std::string& token,
                                       const std::vector<fs::path>& allowed) const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      const fs::path& p = e.path();
      if (!e.is_regular_file() || p == tokenFile() ||
          p.string().starts_with(backups().string() + "/") ||
          std::find(allowed.begin(), allowed.end(), p) != allowed.end()) {
        continue;
      }
      if (readAll(p).find(token) != std::string::npos) found.push_back(p.string());
    }
    return found;
  }

  void freshFiles(const userEdits& e) {
    fs::remove_all(backups());
    fs::remove_all(claude().parent_path());
    fs::remove_all(codex().parent_path());
    writeAll(claude(), e.claude);
    writeAll(codex(), e.codex);
  }

  // The device as newly plugged in (a new connection, no session), and the console connected
  // to it with a session authorized.
  void connectAndAuthorize() {
    if (!device) {
      startDevice();
      ASSERT_EQ(control("usb-drop two.quorvex " + sample("two-routes.quorvex")),
                "ok awaiting_confirmation");
      ASSERT_EQ(control("press"), "ok import");
    } else {
      if (plugged) {
        ASSERT_EQ(control("unplug"), "ok");
      }
      ASSERT_TRUE(control("replug").starts_with("ok /dev/"));
    }
    plugged = true;
    startConsole({"--port", link});
    ASSERT_TRUE(waitConnected(true).flag("connected"));
    authorizeThroughService();
  }

  void killConsole() {
    ::kill(console->pid(), SIGKILL);
    console->wait();
  }

  // Sends the request on a thread of its own and runs meanwhile with the moment it was sent;
  // the reply, once both are done.
  reply duringRequest(const std::string& path,
                      const std::function<void(steady_clock::time_point)>& meanwhile) {
    std::latch sent(1);
    steady_clock::time_point t0;
    reply r;
    std::thread request([&] {
      t0 = steady_clock::now();
      sent.count_down();
      r = post(path, json::object{});
    });
    sent.wait();
    meanwhile(t0);
    request.join();
    return r;
  }

  void killAt(steady_clock::time_point t) {
    // The drawn moment itself: where the kill lands is what a round explores.
    std::this_thread::sleep_until(t);
    killConsole();
  }

  bool applied(const userEdits& e) const {
    std::vector<record> made = records();
    return made.size() == 2 &&
           std::ranges::none_of(made, [](const record& r) { return r.cli.empty(); }) &&
           readAll(claude()) != e.claude && readAll(codex()) != e.codex;
  }

  bool restored() const {
    std::vector<record> made = records();
    return !made.empty() && std::ranges::all_of(made, &record::restored);
  }

  // Anything of a restore done: a file changed since claudeBefore and codexBefore, or a record
  // marked.
  bool restoreBegun(const std::string& claudeBefore, const std::string& codexBefore) const {
    return readAll(claude()) != claudeBefore || readAll(codex()) != codexBefore ||
           std::ranges::any_of(records(), &record::restored);
  }

  // Where an apply stood: for each tool in the order this apply took them (the backup folders'
  // names are their times), its backup folder, its original, its record and its settings file.
  // Until the first record is written, the first tool is not known by name.
  stepLabel applyStep(const userEdits& e) const {
    std::vector<record> made = records();
    std::vector<std::string> order;
    for (const record& r : made) {
      if (!r.cli.empty()) order.push_back(r.cli);
    }
    for (const std::string t : {"claude-code", "codex"}) {
      if (std::ranges::find(order, t) == order.end()) order.push_back(t);
    }
    const bool named = !made.empty() && !made[0].cli.empty();
    auto written = [&](const std::string& t) {
      return t == "codex" ? readAll(codex()) != e.codex : readAll(claude()) != e.claude;
    };
    std::vector<std::pair<std::string, bool>> steps;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::string t = named || i > 0 ? order[i] : "the first tool";
      const record* r = i < made.size() ? &made[i] : nullptr;
      steps.push_back({t + "'s backup folder", r != nullptr});
      steps.push_back({t + "'s original", r != nullptr && r->original});
      steps.push_back({t + "'s record", r != nullptr && !r->cli.empty()});
      steps.push_back(
          {t + "'s settings written",
           named || i > 0 ? written(order[i]) : written("codex") || written("claude-code")});
    }
    return labelOf(steps);
  }

  // Where a restore stood: each tool's settings put back or not, and its record marked restored
  // or not. Told for each tool, since the order of the tools is not the test's to know.
  stepLabel restoreStep(const std::string& claudeBefore, const std::string& codexBefore) const {
    std::vector<record> made = records();
    std::string where;
    int done = 0, started = 0;
    for (const std::string t : {"claude-code", "codex"}) {
      auto r = std::find_if(made.begin(), made.end(), [&](const record& x) { return x.cli == t; });
      const bool marked = r != made.end() && r->restored;
      const bool back = readAll(fileOf(t)) != (t == "codex" ? codexBefore : claudeBefore);
      where += (where.empty() ? "" : ", ") + t + " " +
               (marked ? "marked restored"
                : back ? "put back, record open"
                       : "as connected");
      done += marked ? 1 : 0;
      started += marked || back ? 1 : 0;
    }
    return {where, started > 0 && done < 2};
  }

  struct roundResult {
    std::string claude, codex;  // the files once the console has started again
    stepLabel landed;           // kill rounds: where the kill found the operation
    span measured;              // rounds without a kill: when the operation changed the files
  };

  // One round: connected, the tools applied, the user's edits, the tools put back; with a
  // delay, the console is killed that long into the operation. Then the console starts again
  // without a device and is stopped, and what it left is checked.
  void round(operation op, const userEdits& e, std::optional<microseconds> kill,
             bool ageTemporaries, roundResult& out) {
    freshFiles(e);
    connectAndAuthorize();
    if (HasFatalFailure()) return;
    const std::string token = readAll(tokenFile());
    EXPECT_EQ(token.size(), 64u);

    if (op == operation::apply && kill) {
      duringRequest("/api/apply", [&](steady_clock::time_point t0) { killAt(t0 + *kill); });
      out.landed = applyStep(e);
    } else {
      reply r = duringRequest("/api/apply", [&](steady_clock::time_point t0) {
        out.measured = seen(
            t0, [&] { return !records().empty(); }, [&] { return applied(e); });
      });
      EXPECT_EQ(r.status, 200) << r.body;
    }
    writeAll(claude(), editedClaude(e, readAll(claude())));
    writeAll(codex(), editedCodex(e, readAll(codex())));

    const std::string claudeBefore = readAll(claude()), codexBefore = readAll(codex());
    // From t0, the restore's start: killed at the drawn moment, or (unkilled) timed.
    auto duringRestore = [&](steady_clock::time_point t0) {
      if (kill) return killAt(t0 + *kill);
      out.measured = seen(
          t0, [&] { return restoreBegun(claudeBefore, codexBefore); }, [&] { return restored(); });
    };
    if (op == operation::unplug) {
      openWatch watch(backups());
      EXPECT_EQ(control("unplug"), "ok");
      plugged = false;
      EXPECT_TRUE(watch.await(stateWait)) << "the unplug was not seen";
      duringRestore(steady_clock::now());
    } else if (op == operation::restore) {
      reply r = duringRequest("/api/restore", duringRestore);
      if (!kill) {
        EXPECT_EQ(r.status, 200) << r.body;
      }
    }
    if (kill && op != operation::apply) out.landed = restoreStep(claudeBefore, codexBefore);
    if (!kill) {
      if (op != operation::apply) {
        EXPECT_TRUE(restored()) << "the restore did not end";
      }
      // The orderly stop puts back what is still connected.
      EXPECT_EQ(console->kill(), 0) << console->err();
    }

    // What the kill left beside the settings must go at the start: its writer is gone, so its
    // age does not matter (aged in half the rounds, as if the user came back later).
    const std::vector<fs::path> left = temporaries();
    leftTemporaries += left.size();
    if (ageTemporaries) {
      for (const fs::path& t : left) ageBy(t, temporaryAgeing);
    }
    console.reset();

    startConsole();
    if (HasFatalFailure()) return;
    json::value s = state();
    EXPECT_EQ(s.text("restore_error"), "") << json::write(s);
    EXPECT_EQ(s.find("applied_tools"), nullptr) << json::write(s);
    EXPECT_EQ(console->kill(), 0) << console->err();
    console.reset();

    out.claude = readAll(claude());
    out.codex = readAll(codex());
    for (const record& r : records()) {
      if (!r.cli.empty()) {
        EXPECT_TRUE(r.restored) << r.dir << " is still open";
      }
    }
    EXPECT_EQ(temporaries(), std::vector<fs::path>{});
    EXPECT_EQ(tokenCopies(token, {}), std::vector<std::string>{});
  }

  bool plugged = false;
  std::size_t leftTemporaries = 0;
};

TEST_F(ConsoleKills, SettingsComeBackWhereverApplyOrRestoreWasKilled) {
  const std::uint32_t seed = killSeed();
  const int kills = killsOfEachKind();
  std::cout << "Console kills: seed " << seed << ", " << kills << " of each kind\n";
  SCOPED_TRACE(::testing::Message() << "seed " << seed);

  // Each operation and each set of edits once without a kill: what the kills must leave, and
  // how long the operations take.
  std::map<operation, spans> lengths;
  std::map<std::string, std::pair<std::string, std::string>> expected;
  for (operation op : operations) {
    for (const userEdits& e : editCases) {
      SCOPED_TRACE(nameOf(op) + " without a kill, " + e.name);
      roundResult o;
      round(op, e, std::nullopt, false, o);
      if (HasFatalFailure()) return;
      lengths[op].add(o.measured);
      // What the user had, with what the user did to it since, and nothing of the connection
      // but the tables it created.
      EXPECT_EQ(o.claude, restoredClaude(e));
      EXPECT_EQ(o.codex, restoredCodex(e));
      auto [at, first] = expected.try_emplace(e.name, o.claude, o.codex);
      if (!first) {
        EXPECT_EQ(o.claude, at->second.first) << "differs from " << nameOf(operations[0]);
        EXPECT_EQ(o.codex, at->second.second) << "differs from " << nameOf(operations[0]);
      }
    }
  }

  std::mt19937 random(seed);
  std::vector<landings> kinds;
  for (operation op : operations) {
    killDelays delays(lengths[op]);
    landings l{nameOf(op), delays.text(op == operation::unplug ? "the restore's first read"
                                                               : "the request was sent")};
    for (int i = 0; i < kills || (l.inside == 0 && i < 2 * kills); ++i) {
      const userEdits& e = editCases[static_cast<std::size_t>(i) % std::size(editCases)];
      const microseconds d = delays.next(i, random);
      SCOPED_TRACE(::testing::Message() << nameOf(op) << ", round " << i << ", " << e.name
                                        << ", killed " << millis(d) << " in");
      roundResult o;
      // Temporaries aged in two rounds of four, apart from which half a delay came from.
      round(op, e, d, i / 2 % 2 == 1, o);
      if (HasFatalFailure()) return;
      l.add(o.landed.where, o.landed.inside);
      // An apply killed before it wrote a file leaves the user's bytes, edits and all, which
      // nothing rewrites; every other way ends as the round without a kill did.
      const bool unwritten = op == operation::apply;
      if (!(unwritten && o.claude == editedClaude(e, e.claude))) {
        EXPECT_EQ(o.claude, expected[e.name].first);
      }
      if (!(unwritten && o.codex == editedCodex(e, e.codex))) {
        EXPECT_EQ(o.codex, expected[e.name].second);
      }
    }
    kinds.push_back(l);
  }

  std::cout << "Where the kills landed:\n";
  for (const landings& l : kinds) std::cout << l.summary();
  std::cout
      << "  temporaries the kills left beside the settings: " << leftTemporaries
      << " (those of half the rounds aged past the start's sweep by age), every one gone after "
         "the restart\n";
  for (const landings& l : kinds) {
    EXPECT_GT(l.inside, 0) << "no kill of " << l.kind << " landed inside it";
  }
}

// --- The setup launcher ----------------------------------------------------------------------

class SetupKills : public SetupCli {
 protected:
  // A new user's home: nothing installed, automatic startup not there.
  void freshInstall() {
    fs::remove_all(home / ".quorvex");
    fs::remove_all(home / ".config");
    fs::remove(kit / "fakes" / "active");
  }

  // Processes that a killed setup left running: the host tool it started, and what that one
  // runs, all named with this home.
  std::vector<pid_t> orphans() const {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      std::string cmdline = readAll(e.path() / "cmdline");
      if (cmdline.find(home.string()) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
  }

  // A child that has ended and waits to be reaped.
  static bool ended(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.rfind(')');
    return state == std::string::npos || stat.substr(state + 2, 1) == "Z";
  }

  bool orphansEnded() const {
    auto end = steady_clock::now() + orphanWait;
    while (!orphans().empty()) {
      if (steady_clock::now() > end) return false;
      std::this_thread::sleep_for(pollEvery);
    }
    return true;
  }

  // Where an install stood when its setup was killed (exited: it had ended by itself).
  stepLabel installStep(bool exited, bool hostToolRunning) const {
    std::error_code ec;
    bool temporary = false;
    for (const auto& e : fs::directory_iterator(toolsDir(), ec)) {
      temporary = temporary || e.path().filename().string().starts_with(".quorvex-");
    }
    return labelOf(
        {{"the tools folder", fs::exists(toolsDir())},
         {"unpacking", !leftovers().empty() || temporary || fs::exists(installed(build::version))},
         {"the program's temporary", temporary || fs::exists(installed(build::version))},
         {"the program in place", fs::exists(installed(build::version))},
         {"the host tool started", hostToolRunning || exited},
         {"setup's end", exited}});
  }
};

TEST_F(SetupKills, ASetupKilledAnywhereIsFinishedByTheNext) {
  const std::uint32_t seed = killSeed() + 1;
  const int kills = killsOfEachKind();
  std::cout << "Setup kills: seed " << seed << " (QUORVEX_KILL_SEED + 1), " << kills << "\n";
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  pack(programPath("quorvex"), build::version);
  if (HasFatalFailure()) return;
  const std::vector<std::string> env = {"HOME=" + home.string(), tools->pathEntry(),
                                        "QUORVEX_TEST_SETUP_MANIFEST=" + manifest};
  const std::string launcher = (dist() / "quorvex-setup-test").string();

  // Without a kill, measured from the start to the tools folder and to the end, a few times:
  // the first pays for a cold cache.
  spans measured;
  for (int i = 0; i < unkilledInstalls; ++i) {
    freshInstall();
    const steady_clock::time_point t0 = steady_clock::now();
    child c({launcher, "--yes"}, env);
    c.closeInput();
    span s = seen(
        t0, [&] { return fs::exists(toolsDir()); }, [&] { return ended(c.pid()); });
    ASSERT_EQ(c.wait(), 0) << c.out() << c.err();
    measured.add(s);
  }

  killDelays delays(measured);
  landings l{"install (quorvex-setup --yes)", delays.text("its start")};
  std::mt19937 random(seed);
  for (int i = 0; i < kills || (l.inside == 0 && i < 2 * kills); ++i) {
    const microseconds d = delays.next(i, random);
    SCOPED_TRACE(::testing::Message() << "round " << i << ", killed " << millis(d) << " in");
    freshInstall();
    bool exited = false, running = false;
    {
      child c({launcher, "--yes"}, env);
      c.closeInput();
      // The drawn delay itself: where the kill lands is what a round explores.
      std::this_thread::sleep_for(d);
      // The host tool it runs, if any, outlives it, as it would outlive a setup killed by hand.
      running = std::ranges::any_of(orphans(), [&](pid_t p) { return p != c.pid(); });
      ::kill(c.pid(), SIGKILL);
      const int status = c.wait();
      ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status << c.out() << c.err();
      exited = status == 0;
    }
    ASSERT_TRUE(orphansEnded()) << "the host tool that the killed setup started still runs";
    stepLabel at = installStep(exited, running);
    l.add(at.where, at.inside);
    const std::vector<std::string> unpackingLeft = leftovers();

    outcome again = setup({"--yes"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(fs::status(installed(build::version)).permissions(), fs::perms::owner_all);
    EXPECT_EQ(readFile(installed(build::version)), readFile(programPath("quorvex")));
    EXPECT_EQ(readFile(log()), banner + automaticNotice);
    // A killed setup's unpacking folder is young, so it stays: it may be a setup's beside this.
    EXPECT_EQ(leftovers(), unpackingLeft);
    auto ran = process::run({installed(build::version).string(), "-h"});
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->exitStatus, 0) << ran->err;
    EXPECT_TRUE(ran->out.starts_with("Usage of quorvex:")) << ran->out;
  }
  std::cout << "Where the kills landed:\n" << l.summary();
  EXPECT_GT(l.inside, 0) << "no kill of " << l.kind << " landed inside it";
}

}  // namespace
}  // namespace quorvex::e2e
