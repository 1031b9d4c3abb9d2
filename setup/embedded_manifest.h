// The manifest embedded into quorvex-setup when it is built: the packaging step generates the one
// definition (see setup/pack).
#pragma once

#include <string_view>

namespace quorvex::setup {

// Standard Base64 of the manifest's JSON.
std::string_view embeddedManifest();

}  // namespace quorvex::setup
