#include "host/http/opener.h"

#include <thread>

#include "host/common/process.h"

namespace quorvex::http {

void openBrowser(const std::string& url) {
  // Detached: nothing waits for the browser, and the program may end before the opener does.
  std::thread([argv = openerCommand(url)] { (void)process::run(argv); }).detach();
}

}  // namespace quorvex::http
