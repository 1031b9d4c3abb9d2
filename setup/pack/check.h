// The launcher's own verification of a package, run where the package is made: every platform of
// a manifest, its archive and the host tool inside, checked by the rules quorvex-setup applies.
#pragma once

#include <ostream>
#include <string>

#include "host/common/error.h"

namespace quorvex::setup::pack {

// For each platform of the Base64 manifest: the archive in resources passes rule 2, and the
// quorvex that it unpacks to passes rule 3. Says so on out, one line a platform.
result<> checkPackage(const std::string& resources, const std::string& manifestBase64,
                      std::ostream& out);

}  // namespace quorvex::setup::pack
