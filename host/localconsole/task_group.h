// Background tasks of one owner, each on a thread of its own, all joined before the owner goes.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace quorvex::localconsole {

class taskGroup {
 public:
  ~taskGroup() { joinAll(); }
  void spawn(std::function<void()> fn);
  // Waits for every task, also those started meanwhile. Not from a task of this group.
  void joinAll();

 private:
  struct task {
    std::thread thread;
    bool finished = false;  // guarded by mu
  };
  std::mutex mu;
  std::list<task> tasks_;  // guarded by mu
};

}  // namespace quorvex::localconsole
