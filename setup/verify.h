// The digest and the three verification rules of the packaged host tool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/common/error.h"
#include "setup/manifest.h"

namespace quorvex::setup {

inline constexpr const char* archiveRejected =
    "The setup archive did not pass verification. Download a fresh QUORVEX app.";
inline constexpr const char* consoleRejected = "The console did not pass verification.";

// SHA-256 of the bytes in lower-case hexadecimal, 64 characters.
std::string digest(std::string_view bytes);

// The largest file setup reads: the archive and the host tool are a few megabytes.
inline constexpr std::size_t maxReadBytes = 256 * 1024 * 1024;

// The whole file; a missing or unreadable one fails with the system's text, and so does one that
// is not a regular file, passes through a symbolic link or is larger than maxReadBytes.
result<std::string> readWhole(const std::string& path);

// Rule 1: the installed host tool can be read and is the manifest's. Anything else only means
// that it must be installed.
bool alreadyInstalled(const std::string& path, const SetupAsset& asset);

// Rule 2: the archive's bytes are the manifest's, else archiveRejected.
result<> verifyArchive(std::string_view bytes, const SetupAsset& asset);

// Rule 3: the unpacked host tool's bytes are the manifest's, else consoleRejected.
result<> verifyConsole(std::string_view bytes, const SetupAsset& asset);

}  // namespace quorvex::setup
