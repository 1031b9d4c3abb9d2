// Background tasks of one owner, each on a thread of its own, all joined before the owner goes.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "host/common/mutex.h"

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
  mutex mu;  // a leaf: tasks run and are joined outside it
  std::list<task> tasks_ GUARDED_BY(mu);
};

}  // namespace quorvex::localconsole
