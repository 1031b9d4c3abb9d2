// The TOML form of a settings document. toml++ lays the document out and prints each scalar,
// but its key printer leaves keys bare that hold an apostrophe, a tab or a line feed
// ([projects.o'brien]), which no TOML reader accepts; so the walk over tables and arrays is
// ours, in toml++'s own layout, and every key is quoted here.
#include <cmath>
#include <sstream>

#include "host/settings/formats.h"

namespace quorvex::settings {
namespace {

// toml++ puts an array on several lines once its one-line form would reach this width.
constexpr std::size_t arrayWrapColumns = 120;

bool bareKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The digits before the point that toml++'s estimate counts for a float: it converts the
// magnitude's log10 to size_t, which has no defined value for a NaN, an infinity or a magnitude
// below 0.1 (each platform makes up its own). Those count here as short as they are written.
std::size_t floatDigits(double magnitude) {
  if (!std::isfinite(magnitude) || magnitude < 1.0) return 0;
  return static_cast<std::size_t>(std::log10(magnitude));
}

std::size_t integerColumns(int64_t v) {
  if (v == 0) return 1;
  double magnitude = std::fabs(static_cast<double>(v));
  return (v < 0 ? 1 : 0) + static_cast<std::size_t>(std::log10(magnitude)) + 1;
}

std::size_t floatColumns(double v) {
  if (v == 0.0) return 3;
  return (v < 0.0 ? 3 : 2) + floatDigits(std::fabs(v)) + 1;
}

// The widths toml++ estimates for its wrapping decision, followed exactly (but for the floats
// above) so that arrays wrap where they always have.
std::size_t inlineColumns(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: {
      const toml::table& t = *n.as_table();
      if (t.empty()) return 2;
      std::size_t weight = 3;
      for (auto&& [k, v] : t) {
        weight += k.length() + inlineColumns(v) + 2;
        if (weight >= arrayWrapColumns) break;
      }
      return weight;
    }
    case toml::node_type::array: {
      const toml::array& a = *n.as_array();
      if (a.empty()) return 2;
      std::size_t weight = 3;
      for (const toml::node& item : a) {
        weight += inlineColumns(item) + 2;
        if (weight >= arrayWrapColumns) break;
      }
      return weight;
    }
    case toml::node_type::string:
      return n.as_string()->get().length() + 2;
    case toml::node_type::integer:
      return integerColumns(n.as_integer()->get());
    case toml::node_type::floating_point:
      return floatColumns(n.as_floating_point()->get());
    case toml::node_type::boolean:
      return 5;
    case toml::node_type::date_time:
      return 30;
    default:
      return 10;
  }
}

bool tableArray(const toml::node& n) {
  const toml::array* a = n.as_array();
  return a != nullptr && a->is_array_of_tables() && !(*a)[0].as_table()->is_inline();
}

bool headerTable(const toml::node& n) { return n.is_table() && !n.as_table()->is_inline(); }

class writer {
 public:
  explicit writer(std::ostream& out) : out_(out) {}

  void document(const toml::table& root) { table(root); }

 private:
  void raw(std::string_view text) {
    out_ << text;
    nakedNewline_ = false;
  }

  void newline(bool force = false) {
    if (!nakedNewline_ || force) {
      out_ << '\n';
      nakedNewline_ = true;
    }
  }

  void tableSeparator() {
    if (!pendingSeparator_) return;
    newline(true);
    newline(true);
    pendingSeparator_ = false;
  }

  void key(std::string_view k) {
    bool bare = !k.empty();
    for (char c : k) bare = bare && bareKeyCharacter(c);
    if (bare) return raw(k);
    // A basic string key: toml++ prints one exactly so for a string value.
    scalar(toml::value<std::string>(std::string(k)));
  }

  void scalar(const toml::node& n) {
    out_ << toml::toml_formatter(n, toml::format_flags::allow_unicode_strings);
    nakedNewline_ = false;
  }

  void value(const toml::node& n) {
    if (const toml::table* t = n.as_table()) return inlineTable(*t);
    if (const toml::array* a = n.as_array()) return array(*a);
    scalar(n);
  }

  void inlineTable(const toml::table& t) {
    if (t.empty()) return raw("{}");
    raw("{ ");
    bool first = true;
    for (auto&& [k, v] : t) {
      if (!first) raw(", ");
      first = false;
      key(k.str());
      raw(" = ");
      value(v);
    }
    raw(" }");
  }

  void array(const toml::array& a) {
    if (a.empty()) return raw("[]");
    const bool multiline = inlineColumns(a) >= arrayWrapColumns;
    raw(multiline ? "[" : "[ ");
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i > 0) raw(multiline ? "," : ", ");
      if (multiline) newline(true);
      value(a[i]);
    }
    if (multiline) {
      newline(true);
    } else {
      raw(" ");
    }
    raw("]");
  }

  void header(std::string_view open, std::string_view close) {
    raw(open);
    for (std::size_t i = 0; i < path_.size(); ++i) {
      if (i > 0) raw(".");
      key(path_[i]);
    }
    raw(close);
    pendingSeparator_ = true;
  }

  // A table that holds only tables gets no header of its own, as toml++ writes it.
  static bool holdsOnlyTables(const toml::table& t) {
    bool tables = false;
    for (auto&& [k, v] : t) {
      if (!headerTable(v) && !tableArray(v)) return false;
      tables = true;
    }
    return tables;
  }

  void table(const toml::table& t) {
    for (auto&& [k, v] : t) {
      if (headerTable(v) || tableArray(v)) continue;
      pendingSeparator_ = true;
      newline();
      key(k.str());
      raw(" = ");
      value(v);
    }
    for (auto&& [k, v] : t) {
      if (!headerTable(v)) continue;
      path_.push_back(k.str());
      if (!holdsOnlyTables(*v.as_table())) {
        tableSeparator();
        header("[", "]");
      }
      table(*v.as_table());
      path_.pop_back();
    }
    for (auto&& [k, v] : t) {
      if (!tableArray(v)) continue;
      path_.push_back(k.str());
      for (const toml::node& item : *v.as_array()) {
        tableSeparator();
        header("[[", "]]");
        table(*item.as_table());
      }
      path_.pop_back();
    }
  }

  std::ostream& out_;
  std::vector<std::string_view> path_;
  bool nakedNewline_ = true;
  bool pendingSeparator_ = false;
};

}  // namespace

result<std::string> encodeTomlDocument(const toml::table& root) {
  std::ostringstream out;
  try {
    writer(out).document(root);
  } catch (const std::exception& e) {
    return fail(std::string("toml: ") + e.what());
  }
  std::string text = std::move(out).str();
  // The last value ends the text; a text file ends with one line feed, an empty one has none.
  if (!text.empty()) text += '\n';
  if (auto same = readsBackAs(text, root); !same) return std::unexpected(same.error());
  return text;
}

}  // namespace quorvex::settings
