// The walk of ioreg's XML property list; compiled on every platform so that it is tested there.
#include <pugixml.hpp>
#include <set>
#include <utility>
#include <vector>

#include "host/device/discovery.h"

namespace quorvex::device {
namespace {

using std::string_view;

// The value element that follows <key>name</key> in a <dict>, or a null node.
pugi::xml_node member(pugi::xml_node dict, string_view name) {
  for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
    if (string_view(key.child_value()) == name) return key.next_sibling();
  }
  return {};
}

bool is(pugi::xml_node node, string_view element) {
  return node && string_view(node.name()) == element;
}

// A node with an integer idVendor decides the match for itself and everything below it;
// otherwise it inherits its parent's decision. The walk keeps its own list of nodes still to
// visit rather than recursing, so that a listing nested deeper than the stack can hold is read too.
void walk(pugi::xml_node top, std::set<std::string>& found) {
  std::vector<std::pair<pugi::xml_node, bool>> pending{{top, false}};
  while (!pending.empty()) {
    auto [dict, match] = pending.back();
    pending.pop_back();
    if (pugi::xml_node vendor = member(dict, "idVendor"); is(vendor, "integer")) {
      pugi::xml_node product = member(dict, "idProduct");
      long long productId = is(product, "integer") ? product.text().as_llong() : 0;
      match = vendor.text().as_llong() == tolvaVendor && productId == tolvaProduct;
    }
    if (pugi::xml_node callout = member(dict, "IOCalloutDevice"); match && is(callout, "string")) {
      found.insert(callout.child_value());
    }
    if (pugi::xml_node children = member(dict, "IORegistryEntryChildren"); is(children, "array")) {
      for (pugi::xml_node child : children.children("dict")) pending.emplace_back(child, match);
    }
  }
}

bool blank(string_view text) { return text.find_first_not_of(" \t\r\n") == string_view::npos; }

}  // namespace

result<std::vector<std::string>> ioregCalloutPaths(string_view plist) {
  // ioreg prints nothing at all when no device of the class exists: that is no candidates.
  if (blank(plist)) return std::vector<std::string>{};
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(plist.data(), plist.size());
  if (!parsed) {
    return fail("read ioreg listing: " + std::string(parsed.description()) + " at offset " +
                std::to_string(parsed.offset));
  }
  pugi::xml_node top = doc.child("plist").first_child();
  if (!is(top, "array")) return fail("read ioreg listing: top level is not an array");
  std::set<std::string> found;  // std::string orders by unsigned bytes
  for (pugi::xml_node entry : top.children()) {
    if (!is(entry, "dict")) return fail("read ioreg listing: top-level entry is not a dictionary");
    walk(entry, found);
  }
  return std::vector<std::string>(found.begin(), found.end());
}

}  // namespace quorvex::device
