/*
 * Reads every value of one cookie name out of a request's Cookie headers and builds the Set-Cookie
 * text for the reply. Matches are collected across headers and within one, duplicates included, so
 * choosing among them is left to the caller.
 */
#include "host/http/cookie.h"

namespace quorvex::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The values of name in one Cookie header ("a=1; b=2"), appended to out.
void findIn(std::string_view header, std::string_view name, std::vector<std::string>& out) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view part = trim(header.substr(0, end));
    // Without a ';' the part was the whole rest, and emptying header ends the loop.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    std::size_t eq = part.find('=');
    // Only the first '=' splits, so "a=b=c" gives a the value "b=c".
    if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
    std::string_view value = part.substr(eq + 1);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(value);
  }
}

}  // namespace

std::vector<std::string> cookieValues(const request& r, std::string_view name) {
  std::vector<std::string> values;
  for (std::string_view header : r.headers("Cookie")) findIn(header, name, values);
  return values;
}

std::string sessionCookie(std::string_view name, std::string_view value) {
  std::string text(name);
  text += "=";
  text += value;
  text += "; Path=/; HttpOnly; SameSite=Strict";
  return text;
}

void setSessionCookie(response& w, std::string_view name, std::string_view value) {
  w.addHeader("Set-Cookie", sessionCookie(name, value));
}

}  // namespace quorvex::http
