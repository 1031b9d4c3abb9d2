/*
 * Builds the two-element macOS command line that openBrowser runs.
 */
#include "host/http/opener.h"

namespace quorvex::http {

std::vector<std::string> openerCommand(const std::string& url) { return {"open", url}; }

}  // namespace quorvex::http
