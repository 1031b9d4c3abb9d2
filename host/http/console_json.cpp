/*
 * Turns a JSON value into a complete reply, and an error text into the one-member object that
 * refusals carry.
 */
#include "host/http/console_json.h"

#include <string>

namespace quorvex::http {

void writeConsoleJSON(response& w, int status, const json::value& v) {
  std::string body = json::write(v);
  body += '\n';
  w.setStatus(status);
  w.setBody(std::move(body), "application/json; charset=utf-8");
}

json::value errorReply(std::string_view text) { return json::object{{"error", json::value(text)}}; }

}  // namespace quorvex::http
