// Serves a tolva on a pseudo-terminal: the host opens the slave path as if it were the device.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dev/emulator/close_watch.h"
#include "dev/emulator/tolva.h"
#include "host/common/error.h"
#include "host/common/mutex.h"

namespace quorvex::emulator {

// How soon the server tries again to write output that the pseudo-terminal would not take.
inline constexpr clock::duration writeRetry = 20ms;

class ptyServer {
 public:
  // Opens a pseudo-terminal with its slave side in raw mode and starts serving it. With a link
  // path, that path is kept as a symbolic link to the current slave path.
  static result<std::unique_ptr<ptyServer>> start(tolva& device, std::string link = {});
  ~ptyServer();
  ptyServer(const ptyServer&) = delete;
  ptyServer& operator=(const ptyServer&) = delete;

  std::string path() const;
  // Writes a line (a line feed is added) to the host now, behind any reply still being sent.
  void send(std::string line);
  // Closes the pseudo-terminal, as if the device were unplugged.
  void unplug();
  // Opens a fresh pseudo-terminal after an unplug (or in place of the current one).
  result<std::string> replug();
  // True once the device has vanished (unplug, or a `disappear` fault).
  bool unplugged() const;

 private:
  ptyServer(tolva& device, std::string link) : device(device), link(std::move(link)) {}
  result<> openPty() REQUIRES(mu);
  void closePty() REQUIRES(mu);
  void serve(std::stop_token stop);
  // Reads what the host wrote and answers complete lines.
  void receive(int fd, std::string& inbox);
  void enqueue(std::vector<piece> pieces);
  // Ends the host's exclusive mode once it has closed the slave; true when it had.
  bool hostClosed();
  // Writes the pieces that are due; gives the time of the next one, if any.
  std::optional<clock::timePoint> writeDue(int fd);
  void wake();

  tolva& device;
  const std::string link;
  // Lock order: mu is a leaf; the device (and its own lock) is called without it.
  mutable mutex mu;
  int master GUARDED_BY(mu) = -1;  // -1 while unplugged
  int slave GUARDED_BY(mu) = -1;   // held open, see openPty
  std::unique_ptr<closeWatch> closes GUARDED_BY(mu);
  std::string slavePath GUARDED_BY(mu);
  std::deque<piece> outgoing GUARDED_BY(mu);    // writes not yet due or done
  clock::timePoint nextWrite GUARDED_BY(mu){};  // when outgoing.front() is due
  int wakeRead = -1, wakeWrite = -1;            // self-pipe that interrupts poll
  std::jthread worker;
};

}  // namespace quorvex::emulator
