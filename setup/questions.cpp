/*
 * Holds the wording of the two confirmations the setup flow chooses between. The strings fill
 * question by position (message, informative, confirm), so reordering its fields would put text in
 * the wrong place.
 */
#include "setup/dialogs.h"

namespace quorvex::setup {

question firstSetupQuestion() {
  return {"Set up QUORVEX on this Mac",
          "Next, connect your Tolva and scan with your phone when the console asks. Your tools "
          "then connect automatically. QUORVEX starts when you log in; you can turn this off in "
          "Help.",
          "Set up"};
}

question updateQuestion() {
  return {"Update QUORVEX on this Mac",
          "The background program is replaced with this version. The current connection ends, "
          "so scan again afterwards. Your saved configurations are kept.",
          "Update"};
}

}  // namespace quorvex::setup
