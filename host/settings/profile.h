// Route profiles: one provider route as the device stores it, its JSON form and its validation.
#pragma once

#include <string>

#include "host/common/error.h"
#include "host/common/json.h"

namespace quorvex::settings {

struct Profile {
  std::string ID;        // id
  std::string Name;      // name
  std::string Target;    // target_cli: "claude-code" or "codex"
  std::string Protocol;  // protocol: "anthropic-messages" or "openai-responses"
  std::string BaseURL;   // base_url
  std::string Model;     // model
  std::string Auth;      // auth_method: "api-key" or "bearer"
  std::string Key;       // key: the credential, never shown

  // No error when the profile may be used; otherwise the first failed test's message.
  result<> Validate() const;
};

// strict: a development file, where a key that Profile does not define fails the decoding.
// lenient: a device reply, where such keys are ignored.
enum class profileDecoding { strict, lenient };

// Keys match without regard to letter case and later duplicates win; null leaves a field as it
// is; a value of another type than text fails.
result<Profile> decodeProfile(const json::value& v, profileDecoding mode);

}  // namespace quorvex::settings
