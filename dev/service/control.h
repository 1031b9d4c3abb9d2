// The service emulator's controls: HTTP endpoints under /control/, the phone page and stdin lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dev/service/service.h"

namespace httplib {
class Server;
}

namespace quorvex::service {

// GET /control/state, GET /control/calls, POST /control/calls/clear, POST /control/approve,
// POST /control/runtime/{approve,activate,end}, POST /control/fault, POST /control/faults/clear;
// GET /p/<code> and POST /p/<code>/approve, GET /r/<code> and POST /r/<code>/approve.
void addControlEndpoints(httplib::Server& http, service& svc);

// POST /control/provider, POST /control/provider/clear, GET /control/provider/calls and
// POST /control/runtime/grant.
void addProviderControlEndpoints(httplib::Server& http, service& svc);

// One control line ("approve [code]", "fault <json>", ...): its one answer line, "ok ..." or
// "error <text>".
std::string controlLine(service& svc, std::string_view line);
// The provider's control lines ("provider <json>", ...): the answer, or nothing when word is
// none of theirs.
std::optional<std::string> providerControlLine(service& svc, std::string_view word,
                                               std::string_view rest);

// A control's body: an object, or empty text for an empty object.
result<json::value> parseControlObject(std::string_view text);

}  // namespace quorvex::service
