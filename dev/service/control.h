// The service emulator's controls: HTTP endpoints under /control/, the phone page and stdin lines.
#pragma once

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

// One control line ("approve [code]", "fault <json>", ...): its one answer line, "ok ..." or
// "error <text>".
std::string controlLine(service& svc, std::string_view line);

}  // namespace quorvex::service
