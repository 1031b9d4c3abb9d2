/*
 * Builds the two-element xdg-open command line that openBrowser runs.
 */
#include "host/http/opener.h"

namespace quorvex::http {

std::vector<std::string> openerCommand(const std::string& url) { return {"xdg-open", url}; }

}  // namespace quorvex::http
