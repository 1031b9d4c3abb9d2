/*
 * Turns the argument list into an options value and writes the usage text, both driven by one
 * table that ties a flag name to a member of options. parseFlags starts from a copy of the
 * defaults, splits an argument into name and value, looks the name up with findFlag and hands the
 * text to assign, which converts it by the type of the member. Arguments are handled left to
 * right, so a repeated flag overwrites its earlier value, and the first complaint or help request
 * ends the work. usage walks the same table, so a new row reaches both parsing and help.
 */
#include "host/entry/flags.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <variant>

#include "host/autostart/automatic_startup.h"

namespace quorvex::entry {
namespace {

using target = std::variant<std::string options::*, bool options::*, long long options::*>;

// One row of the table. The alternative held in field is the flag's type: it selects the
// conversion in assign, whether a bare flag is allowed, and the type word in usage.
struct flagDef {
  std::string_view name;
  target field;
  std::string_view help;
};

// Kept in name order: usage() lists them as they stand here.
constexpr flagDef flagTable[] = {
    {"background", &options::background,
     "wait for Tolva connections and open the console automatically"},
    {"dry-run", &options::dryRun, "preview without writing CLI files"},
    {"home", &options::home, "configuration home (isolated testing supported)"},
    {"install-auto", &options::installAuto, "install automatic startup on this Mac"},
    {"list", &options::list, "list connected USB devices and quit"},
    {"no-open", &options::noOpen, "print local console URL without opening the system browser"},
    {"pair", &options::pair, "start a new pairing/key rotation"},
    {"port", &options::port, "serial port; normally auto-detected"},
    {"profile", &options::profile, "development profile JSON; never sent to cloud"},
    {"remove-auto", &options::removeAuto, "remove automatic startup on this Mac"},
    {"restore", &options::restore, "restore a QUORVEX backup directory"},
    {"server", &options::server, "pairing server"},
    {"status", &options::status, "read device status only"},
    {"switch", &options::switchTo, "switch stored profile with BOOT confirmation"},
    {"ui", &options::ui, "open the offline local configuration console"},
    {"ui-demo", &options::uiDemo, "local console demo; requires an explicit isolated --home"},
    {"ui-port", &options::uiPort, "localhost console port (0 selects an available port)"},
    {"unbind", &options::unbind, "clear device profiles with BOOT confirmation"},
};

// Matches the whole name, so "ui" does not find "ui-port". The pointer refers to a static table
// and stays valid; nullptr means the name is unknown.
const flagDef* findFlag(std::string_view name) {
  for (const auto& f : flagTable) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Decimal, or 0x/0o/0b prefixed, with an optional sign.
std::optional<long long> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // More than two characters are required, so a bare "0x" stays decimal and fails at the x. A
  // leading zero alone does not mean octal: "010" is ten.
  if (s.size() > 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) s.remove_prefix(2);
  }
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The whole text must be consumed: "80a" stops at the a and is refused, as is a lone sign.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // The negative range reaches one further. For -9223372036854775808 the magnitude is 2^63, and 0
  // - magnitude wraps in unsigned arithmetic to the bits of that value, where negating a signed
  // number would overflow.
  if (magnitude > (negative ? 9223372036854775808ULL : 9223372036854775807ULL)) return std::nullopt;
  return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

// Stores text into the flag's field; returns a complaint when it does not parse.
std::optional<std::string> assign(const flagDef& f, options& o, std::string_view text) {
  std::string bad = "invalid value \"" + std::string(text) + "\" for flag -" + std::string(f.name);
  if (auto* s = std::get_if<std::string options::*>(&f.field)) {
    // Any text is accepted, so "--home=" replaces a default with an empty string.
    o.*(*s) = std::string(text);
  } else if (auto* b = std::get_if<bool options::*>(&f.field)) {
    auto v = parseBool(text);
    if (!v) return bad + ": parse error";
    o.*(*b) = *v;
  } else {
    auto v = parseInteger(text);
    if (!v) return bad + ": parse error";
    o.*std::get<long long options::*>(f.field) = *v;
  }
  return std::nullopt;
}

bool isBoolean(const flagDef& f) { return std::holds_alternative<bool options::*>(f.field); }

// An empty result means there is nothing to show: usage then omits the default for an empty
// string, false or 0.
std::string defaultText(const flagDef& f, const options& d) {
  if (auto* s = std::get_if<std::string options::*>(&f.field)) {
    return (d.*(*s)).empty() ? "" : "\"" + d.*(*s) + "\"";
  }
  if (auto* b = std::get_if<bool options::*>(&f.field)) return d.*(*b) ? "true" : "";
  long long v = d.*std::get<long long options::*>(f.field);
  return v == 0 ? "" : std::to_string(v);
}

}  // namespace

flagOutcome parseFlags(const std::vector<std::string>& args, const options& defaults) {
  flagOutcome r;
  r.values = defaults;
  auto invalid = [&](std::string complaint) {
    r.outcome = flagOutcome::invalid;
    r.complaint = std::move(complaint);
    return r;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag ends parsing
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // a lone "--"
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return invalid("bad flag syntax: " + std::string(arg));
    }
    std::size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    const flagDef* f = findFlag(name);
    if (f == nullptr) {
      if (name == "h" || name == "help") {
        r.outcome = flagOutcome::help;
        return r;
      }
      return invalid("flag provided but not defined: -" + std::string(name));
    }
    std::optional<std::string> complaint;
    if (eq != std::string_view::npos) {
      // Only the first '=' splits, so "--switch=a=b" stores "a=b".
      complaint = assign(*f, r.values, body.substr(eq + 1));
    } else if (isBoolean(*f)) {
      // A bare boolean leaves the next argument alone: in "--status false" status becomes true and
      // "false" ends parsing.
      complaint = assign(*f, r.values, "true");
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even with a leading dash, and ++i keeps the loop
      // from reading it as a flag.
      complaint = assign(*f, r.values, args[++i]);
    } else {
      complaint = "flag needs an argument: -" + std::string(name);
    }
    if (complaint) return invalid(*complaint);
  }
  return r;
}

std::string usage(const options& defaults) {
  std::string text = "Usage of quorvex:\n";
  for (const auto& f : flagTable) {
    text += "  -" + std::string(f.name);
    if (std::holds_alternative<std::string options::*>(f.field)) text += " string";
    if (std::holds_alternative<long long options::*>(f.field)) text += " int";
    text += "\n    \t" + std::string(f.help);
    std::string d = defaultText(f, defaults);
    if (!d.empty()) text += " (default " + d + ")";
    text += "\n";
  }
  text += std::string("\nAutomatic startup (-install-auto, -remove-auto) is ") +
          autostart::automaticStartupKind() + ".\n";
  return text;
}

}  // namespace quorvex::entry
