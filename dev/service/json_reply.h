// The emulator's JSON answers over HTTP: the routes', the controls' and the faults' alike.
#pragma once

#include <httplib.h>

#include "host/common/json.h"

namespace quorvex::service {

inline void writeJSON(httplib::Response& res, int status, const json::value& body) {
  res.status = status;
  res.set_content(json::write(body), "application/json");
}

}  // namespace quorvex::service
