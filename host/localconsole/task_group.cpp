#include "host/localconsole/task_group.h"

namespace quorvex::localconsole {

void taskGroup::spawn(std::function<void()> fn) {
  std::list<task> done;
  {
    std::lock_guard lock(mu);
    // Finished tasks are collected here, so that a long-running owner does not pile them up.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), tasks_, it);
      it = next;
    }
    task& t = tasks_.emplace_back();
    t.thread = std::thread([this, &t, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu);
      t.finished = true;
    });
  }
  for (auto& t : done) t.thread.join();
}

void taskGroup::joinAll() {
  for (;;) {
    std::list<task> all;
    {
      std::lock_guard lock(mu);
      if (tasks_.empty()) return;
      all.swap(tasks_);
    }
    for (auto& t : all) t.thread.join();
  }
}

}  // namespace quorvex::localconsole
