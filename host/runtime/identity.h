// The console's two identity files under <home>/.quorvex, made when missing: the host's id and
// the local connection token that the tools present to the relay.
#pragma once

#include <string>

#include "host/common/error.h"

namespace quorvex::runtime {

result<std::string> hostIdentity(const std::string& home);
result<std::string> localConnectionToken(const std::string& home);

}  // namespace quorvex::runtime
