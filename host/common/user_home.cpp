/*
 * Resolves the home directory from the environment first, copying getpwuid's shared static record
 * into a string the caller owns.
 */
#include "host/common/user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvex {

std::string userHome() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "";
}

}  // namespace quorvex
