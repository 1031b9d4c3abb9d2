// The launcher's only user interface: a confirmation before anything is written, and an alert
// when setup fails.
#pragma once

#include <memory>
#include <string>

#include "host/common/error.h"

namespace quorvex::setup {

inline constexpr const char* cancelButton = "Cancel";
inline constexpr const char* failedTitle = "QUORVEX could not finish setup";

struct question {
  std::string message;
  std::string informative;
  std::string confirm;  // the first button; the second is cancelButton
};

// Asked when no automatic startup is installed, and when one of another version is.
question firstSetupQuestion();
question updateQuestion();

class dialogs {
 public:
  virtual ~dialogs() = default;
  // Shows the question in front of other apps: true when its first button was chosen, false for
  // any other answer.
  virtual result<bool> ask(const question& q) = 0;
  // Shows a failure with one button, OK, and returns when it is closed.
  virtual void alert(const std::string& message, const std::string& informative) = 0;
};

// This platform's dialogs. assumeYes answers every question with its first button where the
// platform allows it (the terminal dialogs of Linux).
std::unique_ptr<dialogs> systemDialogs(bool assumeYes);

}  // namespace quorvex::setup
