// What every verified configuration must satisfy, and how every refusal reads; shared by the
// fuzzers of signed configuration files and of their payloads.
#pragma once

#include <string_view>

#include "host/common/error.h"
#include "host/runtime/configuration.h"

namespace quorvex::fuzz {

// A configuration verified from these payload bytes: its hash is theirs, it keeps the record's
// limits, and its JSON form decodes to the same record.
void checkVerified(std::string_view payload, const runtime::configuration& c);

// A refusal is one of the documented texts.
void checkRefusal(const error& e);

}  // namespace quorvex::fuzz
