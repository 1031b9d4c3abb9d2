// The user's home directory as the system gives it.
#pragma once

#include <string>

namespace quorvex {

// $HOME when it is set and not empty, else the password database's entry for this user; empty
// text when neither tells.
std::string userHome();

}  // namespace quorvex
