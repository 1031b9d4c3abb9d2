// A route taken through preview and a typed APPLY confirmation into the tool's settings.
#pragma once

#include <string>

#include "host/common/error.h"
#include "host/entry/options.h"
#include "host/entry/terminal.h"
#include "host/settings/profile.h"

namespace quorvex::entry {

// Reads a development profile file: one JSON value, strictly decoded, then validated.
result<settings::Profile> loadDevelopmentProfile(const std::string& path);

// Prepares the change, prints the preview and, unless this is a dry run, asks for APPLY and
// applies it.
result<> takeRoute(const options& o, terminal& term, const settings::Profile& route);

}  // namespace quorvex::entry
