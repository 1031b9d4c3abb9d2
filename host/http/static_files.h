// Serves files of an embedded tree for GET and HEAD.
#pragma once

#include <span>

#include "host/http/embedded_files.h"
#include "host/http/message.h"

namespace quorvex::http {

// The file named by the request path: "/" gives index.html, anything else the file at that
// path under the tree's root, with its content type; 404 with an empty body when there is no
// such file. The caller has checked the method (HEAD gets the headers of GET and no body).
void serveFile(const request& r, response& w, std::span<const embeddedFile> files);

}  // namespace quorvex::http
