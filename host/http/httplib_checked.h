// cpp-httplib, as the listener and the connection use it: they subclass its Stream and Server
// and rely on how it parses, routes and answers (which statuses it decides, when it reads a
// body, how it drains an unread one). Those are internals that change between releases without
// notice, so a version other than the one they were checked against stops the build here
// instead of misbehaving at run time. After an upgrade, re-check those places and the tests of
// host/http, then change the version below.
#pragma once

#include <httplib.h>

#include <string_view>

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "cpp-httplib changed: re-check host/http's listener and connection, then update "
              "host/http/httplib_checked.h");
