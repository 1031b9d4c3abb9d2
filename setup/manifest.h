// The manifest that quorvex-setup carries: the version it installs and, per platform, the archive
// in its resources folder with the digests of the archive and of the host tool inside.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::setup {

inline constexpr const char* filesMissing =
    "The setup files are missing. Download a fresh QUORVEX app.";

struct SetupAsset {
  std::string archive;        // file name in the resources folder
  std::string sha256;         // of the whole archive
  std::string binary_sha256;  // of the host tool inside it
};

struct SetupManifest {
  std::string version;
  std::map<std::string, SetupAsset> platforms;  // keyed "linux-amd64", "darwin-arm64", ...
};

// Decodes the Base64 text, then the JSON object in it. version and platforms are required, and
// archive, sha256 and binary_sha256 in every platform, all of their JSON types; other keys are
// ignored. A fault fails with the JSON reader's text.
result<SetupManifest> decodeManifest(std::string_view base64Text);

// The asset of this build's platform; filesMissing when the manifest has none.
result<SetupAsset> selectAsset(const SetupManifest& m, const std::string& platformKey);

}  // namespace quorvex::setup
