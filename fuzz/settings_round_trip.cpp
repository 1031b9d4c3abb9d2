/*
 * Parses a document into a tree, applies the edit lines to that tree in place, and looks each
 * edited path up again right after the edit. The final tree is then encoded, parsed and compared,
 * and encoded a second time to compare bytes. Refused documents, malformed edit lines and refused
 * edits are passed over; a broken property goes to require. The comparison and depth helpers
 * branch on whether the tree is TOML or JSON.
 */
#include "fuzz/settings_round_trip.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "host/common/json.h"
#include "host/settings/document.h"
#include "host/settings/formats.h"

namespace quorvex::fuzz {
namespace {

struct edit {
  settings::keyPath path;
  std::optional<json::value> value;  // none: a removal
};

std::optional<edit> readEdit(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::nullopt;
  const json::array* parts = parsed->value.asArray();
  // One part is a removal and two are a set, so [] and [["a"], 1, 2] are both refused.
  if (parts == nullptr || parts->empty() || parts->size() > 2) return std::nullopt;
  const json::array* keys = (*parts)[0].asArray();
  if (keys == nullptr) return std::nullopt;
  edit e;
  for (const json::value& key : *keys) {
    // One key that is not text drops the whole line: [["a", 0], 1] gives no edit, not an edit at
    // "a".
    if (!key.isString()) return std::nullopt;
    e.path.push_back(*key.asString());
  }
  // The number of parts decides, not the value: [["a"], null] holds a null to set, while [["a"]]
  // leaves value empty and removes.
  if (parts->size() == 2) e.value = (*parts)[1];
  return e;
}

// Equality of TOML trees where a NaN equals a NaN, as "nan" reads back as one.
bool sameToml(const toml::node& a, const toml::node& b) {
  // The casts of b below are dereferenced unchecked and rely on this test. It also keeps integer 1
  // apart from float 1.0.
  if (a.type() != b.type()) return false;
  if (const toml::table* t = a.as_table()) {
    const toml::table& u = *b.as_table();
    // With equal sizes, finding each key of one table in the other proves the key sets equal,
    // whatever their order.
    if (t->size() != u.size()) return false;
    return std::ranges::all_of(*t, [&u](auto&& member) {
      const toml::node* other = u.get(member.first.str());
      return other != nullptr && sameToml(member.second, *other);
    });
  }
  if (const toml::array* items = a.as_array()) {
    const toml::array& others = *b.as_array();
    if (items->size() != others.size()) return false;
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (!sameToml((*items)[i], others[i])) return false;
    }
    return true;
  }
  switch (a.type()) {
    case toml::node_type::floating_point: {
      double x = a.as_floating_point()->get(), y = b.as_floating_point()->get();
      // Zeros of either sign compare equal here.
      return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    case toml::node_type::string:
      return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer:
      return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::boolean:
      return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date:
      return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time:
      return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time:
      return a.as_date_time()->get() == b.as_date_time()->get();
    default:
      return false;
  }
}

// Only a is asked for its format, so both trees must be of the same one, as they are when parsed
// for the same tool.
bool sameTree(const settings::tree& a, const settings::tree& b) {
  if (a.isToml()) return sameToml(*settings::treeAccess::toml(a), *settings::treeAccess::toml(b));
  return settings::treeAccess::json(a) == settings::treeAccess::json(b);
}

// The deepest nesting of tables and arrays below n.
std::size_t depth(const toml::node& n) {
  // A scalar counts 0 and an empty table 1, so a root table holding a = [1] has depth 2.
  std::size_t deepest = 0;
  if (const toml::table* t = n.as_table()) {
    for (auto&& [key, child] : *t) deepest = std::max(deepest, depth(child));
    return deepest + 1;
  }
  if (const toml::array* a = n.as_array()) {
    for (const toml::node& child : *a) deepest = std::max(deepest, depth(child));
    return deepest + 1;
  }
  return 0;
}

// Whether the tree nests deeper than its format's reader takes; such a tree may be refused.
bool tooDeepToRead(const settings::tree& t) {
  // The root table is included in depth, and a tree counts as too deep from maxTomlNesting - 1 on;
  // JSON only past maxDepth.
  if (t.isToml()) return depth(*settings::treeAccess::toml(t)) + 1 >= settings::maxTomlNesting;
  return settings::nesting(settings::treeAccess::json(t)) > json::maxDepth;
}

void applyEdit(settings::tree& t, const edit& e) {
  // For a removal the default value is a mere filler, and the last argument asks for the removal.
  auto done = settings::setPath(t, e.path, e.value.value_or(json::value()), !e.value);
  if (!done || e.path.empty()) return;
  std::optional<json::value> now = t.lookup(e.path);
  if (!e.value) {
    require(!now, "a removed key is gone", settings::joinPath(e.path));
  } else {
    require(now && *now == *e.value, "the value set is found at its path",
            settings::joinPath(e.path));
  }
}

}  // namespace

void settingsRoundTrip(settings::tool t, const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  // Without a NUL the whole input is the document and the edit loop does not run.
  auto doc = settings::parseDocument(std::string(in.until('\0')), true, t);
  if (!doc) return;
  settings::tree& tree = doc->tree;
  // Each pass consumes at least the newline or one other byte, so the loop ends.
  while (!in.empty()) {
    if (auto e = readEdit(in.until('\n'))) applyEdit(tree, *e);
  }

  auto written = settings::encodeDocument(tree);
  if (!written) {
    // Edits can nest the tree deeper than parsing would allow, which is the one accepted reason
    // for a refusal to write.
    require(tooDeepToRead(tree), "a tree that can be read is written", written.error().text());
    return;
  }
  auto again = settings::parseDocument(*written, true, t);
  require(again.has_value(), "the bytes written read back", again ? "" : again.error().text());
  require(sameTree(again->tree, tree), "the bytes written read as the tree that was meant",
          *written);
  // Comparing bytes catches what sameTree lets pass, such as a TOML zero that lost its sign.
  auto rewritten = settings::encodeDocument(again->tree);
  require(rewritten && *rewritten == *written, "writing what was read back gives the same bytes",
          *written);
}

}  // namespace quorvex::fuzz
