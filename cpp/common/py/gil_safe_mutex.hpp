#pragma once

#include <mutex>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// A re-entrant mutex for native state that threads running Python code share. A thread
// that must wait for it gives up the interpreter lock while it waits, so the holder (which
// may call into Python and need the interpreter lock back) can always finish: the mutex
// is never waited on while the interpreter lock is held. Use with std::lock_guard.
class GilSafeRecursiveMutex {
 public:
  void lock() {
    if (mutex_.try_lock()) return;
    if (PyGILState_Check() != 0) {
      nb::gil_scoped_release release;
      mutex_.lock();
    } else {
      mutex_.lock();
    }
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace pellar::common::py
