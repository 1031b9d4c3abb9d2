// The dialogs of Linux, on the terminal: asked when one is attached, refused rather than guessed
// when none is, unless --yes answered them beforehand.
#pragma once

#include <istream>
#include <ostream>

#include "setup/dialogs.h"

namespace quorvex::setup {

class terminalDialogs : public dialogs {
 public:
  // interactive: in and out are a terminal the user answers on.
  terminalDialogs(std::istream& in, std::ostream& out, std::ostream& err, bool interactive,
                  bool assumeYes)
      : in_(in), out_(out), err_(err), interactive_(interactive), assumeYes_(assumeYes) {}

  // "yes" or "y" in any case chooses the first button; anything else, or the end of input,
  // cancels. Without a terminal the question is printed and answered with a failure.
  result<bool> ask(const question& q) override;
  void alert(const std::string& message, const std::string& informative) override;

 private:
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  bool interactive_;
  bool assumeYes_;
};

}  // namespace quorvex::setup
