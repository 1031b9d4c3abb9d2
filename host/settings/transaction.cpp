/*
 * Turns a Transaction into indented JSON and back. Encoding builds the record member by member;
 * decoding parses the text, then hands decodeRecord a list of fields, each pairing a key with a
 * setter that checks the JSON type and writes into a variable of the caller. The setters hold
 * references, so those variables must outlive the field list. readTransaction puts the file access
 * in front of the decoder.
 */
#include "host/settings/transaction.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>

#include "host/settings/files.h"

namespace quorvex::settings {
namespace {

// "before" is null both for a former null and for no former value; "exists" tells the two apart.
json::value encodeChange(const Change& c) {
  json::array path(c.Path.begin(), c.Path.end());
  return json::value::record({
      {"path", std::move(path)},
      {"before", c.Before},
      {"exists", c.Exists},
      {"after", c.After.value_or(json::value())},
  });
}

// A null leaves target as it was, and a list replaces it. A null item becomes an empty segment, so
// the later ones keep their positions: ["a", null] gives "a" and "". A bad item leaves target
// partly filled, which decodeChange drops when it returns the error.
json::field pathField(std::vector<std::string>& target) {
  return {"path", [&target](const json::value& v) -> result<> {
            if (v.isNull()) return {};
            const json::array* items = v.asArray();
            if (items == nullptr) {
              return fail(fmt::format("json: cannot unmarshal {} into field path of type list",
                                      json::typeName(v)));
            }
            target.clear();
            for (const json::value& item : *items) {
              if (!item.isString() && !item.isNull()) {
                return fail(fmt::format("json: cannot unmarshal {} into field path of type string",
                                        json::typeName(item)));
              }
              target.push_back(item.isString() ? *item.asString() : std::string());
            }
            return {};
          }};
}

// A removal is written with "after": null, so null reads back as no value.
json::field afterField(std::optional<json::value>& target) {
  return {"after", [&target](const json::value& v) -> result<> {
            if (v.isNull()) {
              // Unlike the path, changes and version setters, this one acts on null: it clears the
              // target.
              target.reset();
            } else {
              target = v;
            }
            return {};
          }};
}

// The fields point into c, so c is declared before them and returned only once decodeRecord is
// done.
result<Change> decodeChange(const json::value& v) {
  Change c;
  std::vector<json::field> fields{pathField(c.Path), json::valueField("before", c.Before),
                                  json::boolField("exists", c.Exists), afterField(c.After)};
  auto ok = json::decodeRecord(v, fields, {.strict = false, .caseInsensitive = true});
  if (!ok) return std::unexpected(ok.error());
  return c;
}

// One bad entry fails the whole list. Entries keep their order, which is the order the changes
// were applied in.
json::field changesField(std::vector<Change>& target) {
  return {"changes", [&target](const json::value& v) -> result<> {
            if (v.isNull()) return {};
            const json::array* items = v.asArray();
            if (items == nullptr) {
              return fail(fmt::format("json: cannot unmarshal {} into field changes of type list",
                                      json::typeName(v)));
            }
            // Starting over means a second call replaces the list instead of adding to it.
            target.clear();
            for (const json::value& item : *items) {
              auto c = decodeChange(item);
              if (!c) return std::unexpected(c.error());
              target.push_back(std::move(*c));
            }
            return {};
          }};
}

// The version is an integer: 1.0 or 1e0 is refused as a Go int field refuses it.
json::field versionField(int& target) {
  return {"version", [&target](const json::value& v) -> result<> {
            if (v.isNull()) return {};
            const json::number* n = v.asNumber();
            int parsed = 0;
            if (n != nullptr) {
              const char* end = n->text.data() + n->text.size();
              auto [ptr, ec] = std::from_chars(n->text.data(), end, parsed);
              // The number must be used up to its last character: for 1.0, from_chars stops at the
              // point, so ptr falls short of end. A number too large for int sets ec. Both end in
              // the error below, with target untouched.
              if (!n->text.empty() && ec == std::errc() && ptr == end) {
                target = parsed;
                return {};
              }
            }
            return fail(fmt::format("json: cannot unmarshal {} into field version of type int",
                                    n != nullptr ? "number " + n->text : json::typeName(v)));
          }};
}

}  // namespace

std::string_view settingsTarget(tool t) {
  return t == tool::codex ? ".codex/config.toml" : ".claude/settings.json";
}

std::string encodeTransaction(const Transaction& tx) {
  json::array changes;
  changes.reserve(tx.Changes.size());
  for (const Change& c : tx.Changes) changes.push_back(encodeChange(c));
  json::object members{
      {"version", tx.Version},
      {"target", tx.Target},
      {"cli", tx.CLI},
      {"profile_id", tx.ProfileID},
      {"original_exists", tx.OriginalExists},
      {"original_hash", tx.OriginalHash},
      {"after_hash", tx.AfterHash},
      {"changes", std::move(changes)},
      {"restored", tx.Restored},
  };
  // Appended after the fixed members, so the key comes last. When it is left out, Runtime reads
  // back as the false a fresh Transaction starts with.
  if (tx.Runtime) members.emplace_back("runtime_connection", true);
  return json::write(json::value::record(std::move(members)), json::layout::indented);
}

result<Transaction> decodeTransaction(std::string_view text) {
  // versionField needs the exact number text to tell 1 from 1.0.
  auto parsed = json::parse(text, {.mode = json::numbers::exact, .allowTrailing = false});
  if (!parsed) return std::unexpected(parsed.error());
  Transaction tx;
  // The struct's default is 1, so without this line a missing or null version would pass for
  // version 1.
  tx.Version = 0;  // a record without a version is not one this host wrote
  std::vector<json::field> fields{
      versionField(tx.Version),
      json::textField("target", tx.Target),
      json::textField("cli", tx.CLI),
      json::textField("profile_id", tx.ProfileID),
      json::boolField("original_exists", tx.OriginalExists),
      json::textField("original_hash", tx.OriginalHash),
      json::textField("after_hash", tx.AfterHash),
      changesField(tx.Changes),
      json::boolField("restored", tx.Restored),
      json::boolField("runtime_connection", tx.Runtime),
  };
  auto ok = json::decodeRecord(parsed->value, fields, {.strict = false, .caseInsensitive = true});
  if (!ok) return std::unexpected(ok.error());
  return tx;
}

result<Transaction> readTransaction(const std::string& dir, std::size_t limit) {
  std::string path = dir + "/transaction.json";
  auto content = files::readFile(path, limit);
  if (!content) return std::unexpected(content.error());
  // readFile reports a missing file as a success with exists false, so it is turned into an ENOENT
  // error naming the path before the bytes reach the parser.
  if (!content->exists) return fail(systemError("open " + path, ENOENT));
  return decodeTransaction(content->bytes);
}

}  // namespace quorvex::settings
