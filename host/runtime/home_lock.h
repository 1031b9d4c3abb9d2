// One runtime console a home. Two consoles on one home would each restore the other's runtime
// backups and point the tools at two relays; the lock, held for the process's life, keeps the
// second out before it touches anything.
#pragma once

#include <optional>
#include <string>

#include "host/common/error.h"
#include "host/common/files.h"

namespace quorvex::runtime {

// What the holder wrote into the lock file: its process and, once it listens, its page.
struct lockHolder {
  long pid = 0;     // 0: not written yet
  std::string url;  // "http://127.0.0.1:<port>", or empty
};

class homeLock {
 public:
  // Opens (creating it and .quorvex when missing) <home>/.quorvex/console.lock: a regular file,
  // no symbolic link on the way.
  static result<homeLock> open(const std::string& home);

  // Takes the lock without waiting and writes this process into the file; false while another
  // console holds it.
  result<bool> tryTake();
  // Adds the page's address, for a console that finds the lock held.
  result<> announce(const std::string& url);
  // Who holds it, as far as the holder has written; never trusted beyond a page address on
  // this machine.
  lockHolder holder() const;

 private:
  explicit homeLock(files::descriptor fd, std::string path)
      : fd_(std::move(fd)), path_(std::move(path)) {}
  result<> record(const std::string& text);

  files::descriptor fd_;  // closing it (at the process's end, a kill too) releases the lock
  std::string path_;
};

// The page address in what a holder wrote, when it is one of this machine's.
std::optional<std::string> loopbackPage(const std::string& text);

}  // namespace quorvex::runtime
