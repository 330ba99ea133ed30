#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

class TaskEnumeration;

/// `getattr(object, name)` where a missing attribute gives an invalid object instead of an
/// error; `name` is a string literal (its interned text is cached by address).
nb::object lookup_attr(nb::handle object, const char* name);
/// `lookup_attr` with a missing attribute read as None.
nb::object attr_or_none(nb::handle object, const char* name);

// Frame members read through the C API for real frames and by attribute for anything else,
// so that an object that is no frame fails with the interpreter's own attribute error.
/// `f_back`, None at the top of the chain.
nb::object frame_back(nb::handle frame);
/// `f_code.co_flags`.
long frame_code_flags(nb::handle frame);
/// `f_globals`.
nb::object frame_globals(nb::handle frame);
/// `f_locals`.
nb::object frame_locals(nb::handle frame);
/// `f_lasti`.
nb::object frame_lasti(nb::handle frame);

// Which task a frame belongs to, which frames are the asynchronous runtime's own, and the
// user frames above a frame or inside a task. "User" here is decided by code flags and
// module name alone.
struct FrameHelpers {
  /// The unfinished task of the running loop whose outermost coroutine frame is the target
  /// or calls it through back links, or None; RuntimeError without a running loop.
  static nb::object find_task_for_frame(nb::handle target_frame, TaskEnumeration& tasks);
  /// `find_task_for_frame` with an enumeration of its own.
  static nb::object find_task_for_frame(nb::handle target_frame);
  /// True when the frame's module is one of the asynchronous runtime's own modules.
  static bool is_internal_frame(nb::handle frame);
  /// True for a coroutine or asynchronous-generator frame outside the runtime's modules.
  static bool is_async_user_frame(nb::handle frame);
  /// The nearest asynchronous user frame among the frame's callers, or None.
  static nb::object first_async_user_frame_above(nb::handle frame);
  /// The innermost frame of the task's await chain outside the runtime's modules, or None.
  static nb::object last_user_frame_in_task(nb::handle task);
};

}  // namespace pellar::engine::implementations::scanner::py
