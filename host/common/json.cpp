/*
 * Gives objects the behaviour of a map although they are stored as a plain vector of members in
 * which keys may repeat. Lookup scans that vector, and the loose reads build on lookup, so absent
 * and mistyped members end in the same default. Equality instead compares sorted lists of pointers
 * into both objects, which hold only while those objects stay unchanged.
 */
#include "host/common/json.h"

#include <algorithm>

#include "host/common/json_internal.h"

namespace quorvex::json {

value value::record(object members) {
  value v(std::move(members));
  v.record_ = true;
  return v;
}

const value* value::find(std::string_view key) const {
  const object* o = asObject();
  if (o == nullptr) return nullptr;
  // Scanned backwards so that the last duplicate is met first: with a=1, a=2 the answer is 2.
  for (auto it = o->rbegin(); it != o->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

value* value::find(std::string_view key) {
  // Casting const away is sound here because this overload is called on a value that is not const.
  return const_cast<value*>(std::as_const(*this).find(key));
}

std::string value::text(std::string_view key) const {
  const value* v = find(key);
  const std::string* s = v != nullptr ? v->asString() : nullptr;
  return s != nullptr ? *s : std::string();
}

bool value::flag(std::string_view key) const {
  const value* v = find(key);
  const bool* b = v != nullptr ? v->asBool() : nullptr;
  return b != nullptr && *b;
}

std::optional<double> value::num(std::string_view key) const {
  const value* v = find(key);
  const number* n = v != nullptr ? v->asNumber() : nullptr;
  if (n == nullptr) return std::nullopt;
  return n->value;
}

void value::set(std::string key, value v) {
  if (!isObject()) v_ = object{};
  object& o = std::get<object>(v_);
  auto first = std::find_if(o.begin(), o.end(), [&](const member& m) { return m.first == key; });
  if (first == o.end()) {
    o.emplace_back(std::move(key), std::move(v));
    return;
  }
  first->second = std::move(v);
  // Starts behind the replaced member: setting a in a, b, a leaves a, b.
  o.erase(std::remove_if(first + 1, o.end(), [&](const member& m) { return m.first == key; }),
          o.end());
}

std::string_view typeName(const value& v) {
  // The order must match the alternatives of value::storage, whose index selects the name.
  static constexpr std::string_view names[] = {"null",   "bool",  "number",
                                               "string", "array", "object"};
  return names[v.data().index()];
}

namespace detail {

// Equal neighbours count as unsorted, so true also means that there are no duplicates.
bool strictlySorted(const object& o) {
  return std::adjacent_find(o.begin(), o.end(), [](const member& a, const member& b) {
           return !(a.first < b.first);
         }) == o.end();
}

std::vector<const member*> resolvedMembers(const object& o) {
  std::vector<const member*> out;
  out.reserve(o.size());
  for (const member& m : o) out.push_back(&m);
  if (strictlySorted(o)) return out;
  // The sort must be stable, or the last of equal keys would no longer be the latest.
  std::stable_sort(out.begin(), out.end(),
                   [](const member* a, const member* b) { return a->first < b->first; });
  // Of each run of equal keys keep the last, which is the last in source order.
  std::size_t kept = 0;
  // For a=1, a=2, b=3 the first is skipped and the others move to places 0 and 1; kept never
  // passes i, so no unread entry is overwritten.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i]->first == out[i + 1]->first) continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

}  // namespace detail

bool operator==(const value& a, const value& b) {
  // From here both hold the same alternative, so the pointers taken from b are not null.
  if (a.data().index() != b.data().index()) return false;
  if (const number* n = a.asNumber()) return n->value == b.asNumber()->value;
  if (const array* x = a.asArray()) return *x == *b.asArray();
  if (const object* x = a.asObject()) {
    auto l = detail::resolvedMembers(*x);
    auto r = detail::resolvedMembers(*b.asObject());
    // Given both ends, std::equal also reports lists of different length as unequal.
    return std::equal(l.begin(), l.end(), r.begin(), r.end(), [](auto* p, auto* q) {
      return p->first == q->first && p->second == q->second;
    });
  }
  if (const bool* x = a.asBool()) return *x == *b.asBool();
  if (const std::string* x = a.asString()) return *x == *b.asString();
  return true;  // both null
}

}  // namespace quorvex::json
