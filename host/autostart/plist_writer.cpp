/*
 * Turns a tree of values into the bytes of an XML property list. write() builds a pugixml document
 * from the top dictionary, then saves it through stringWriter into a string. append() and
 * appendDict() call each other to descend through nested arrays and dictionaries, and the escaping
 * of text is left to pugixml.
 */
#include "host/autostart/plist_writer.h"

#include <algorithm>
#include <pugixml.hpp>

namespace quorvex::autostart::plist {
namespace {

constexpr const char* doctype =
    "plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"";

void append(pugi::xml_node parent, const value& v);

void appendDict(pugi::xml_node parent, const dict& d) {
  std::vector<const member*> members;
  for (const member& m : d) members.push_back(&m);
  // Pointers are sorted because d is const and copying members would copy whole subtrees. The
  // order is by byte, so Z comes before a; equal keys are both written, in no fixed order.
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key < b->key; });
  pugi::xml_node node = parent.append_child("dict");
  for (const member* m : members) {
    node.append_child("key").text().set(m->key.c_str());
    append(node, m->item);
  }
}

void append(pugi::xml_node parent, const value& v) {
  if (const auto* s = std::get_if<std::string>(&v.data)) {
    parent.append_child("string").text().set(s->c_str());
  } else if (const bool* b = std::get_if<bool>(&v.data)) {
    // A boolean is the element's name itself, with no text inside.
    parent.append_child(*b ? "true" : "false");
  } else if (const long long* n = std::get_if<long long>(&v.data)) {
    parent.append_child("integer").text().set(*n);
  } else if (const array* a = std::get_if<array>(&v.data)) {
    pugi::xml_node node = parent.append_child("array");
    for (const value& e : *a) append(node, e);
  } else {
    appendDict(parent, std::get<dict>(v.data));
  }
}

struct stringWriter : pugi::xml_writer {
  std::string out;
  // pugixml may deliver the document in several pieces, so each is appended.
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

}  // namespace

std::string write(const dict& top) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  doc.append_child(pugi::node_doctype).set_value(doctype);
  pugi::xml_node root = doc.append_child("plist");
  root.append_attribute("version") = "1.0";
  appendDict(root, top);
  stringWriter w;
  // Raw: one line, no indentation, "<true/>" without a blank.
  doc.save(w, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(w.out);
}

}  // namespace quorvex::autostart::plist
