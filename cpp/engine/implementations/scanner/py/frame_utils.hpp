#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/code_paths.hpp"
#include "engine/implementations/scanner/frame_hash.hpp"
#include "engine/implementations/scanner/py/task_helpers.hpp"

namespace pellar::engine::implementations::scanner::py {

// The texts and flags that the tracer compares frames and file names against.
struct FrameConstants {
  static constexpr const char* kFrozenPrefix = scanner::kFrozenPrefix.data();
  static constexpr const char* kTmpPrefix = scanner::kTmpPrefix.data();
  static constexpr const char* kStringMarker = "<string>";
  static constexpr const char* kMainFunc = "main";
  static constexpr const char* kLambdaFunc = "<lambda>";
  /// CO_COROUTINE | CO_ITERABLE_COROUTINE | CO_ASYNC_GENERATOR.
  static constexpr int kAsyncFlags = 0x380;
  /// The modules of the asynchronous runtime itself.
  static constexpr std::array<const char*, 11> kAsyncioInternalModules = {
      "asyncio.base_events", "asyncio.base_tasks", "asyncio.coroutines", "asyncio.events",
      "asyncio.futures",     "asyncio.locks",      "asyncio.queues",     "asyncio.runners",
      "asyncio.streams",     "asyncio.taskgroups", "asyncio.tasks"};
};

/// The most parent tasks that one search for a logical caller follows.
inline constexpr int kMaxTaskDepth = 10;

// The logical caller of a frame across asynchronous tasks, and keys of logical call chains.
struct FrameUtils {
  /// The back link of a synchronous frame or of a coroutine awaited inside a task; for the
  /// outermost coroutine frame of a task, an asynchronous user frame above it or the
  /// innermost user frame of a parent task; `default_base_frame` when a task without parent
  /// has no back link. RuntimeError for a coroutine frame when no event loop runs.
  static nb::object get_back_frame(nb::handle frame, nb::handle default_base_frame);
  /// One (address, reuse count, last instruction) triple per frame of the logical call
  /// chain, the given frame first; counts are 0 without `frame_resuse_dict`, else read
  /// from it (a missing address raises its KeyError).
  static nb::tuple build_frame_key(nb::handle frame, nb::handle frame_resuse_dict);
};

/// How many file names the process-wide cache of canonical names holds.
inline constexpr Py_ssize_t kFilenameCacheSize = 32;
/// Makes the process-wide cache of canonical names (`FrameUtils._filename_cache`), an
/// `LRUCache` from a file name as given to its canonical form, held until the interpreter exits.
nb::object make_filename_cache();
/// That cache, or an unset object before it is made and after it is let go.
nb::object filename_cache();
/// An absolute, case-normalised path, kept in `filename_cache` under the name as given;
/// "<...>" pseudo-names unchanged and never cached.
std::string canonic(const std::string& filename);

/// Whether a library frame's locals hold `model` as a wrapper that forwards a call does: a
/// value, the object of a bound method, or an item of a tuple, list or dict (its `*args`,
/// its `**kwargs`).
bool locals_forward(const nb::dict& locals, PyObject* model);

/// A frame object given from Python; anything else is a TypeError.
inline PyFrameObject* frame_arg(nb::handle frame) {
  if (!PyFrame_Check(frame.ptr())) throw nb::type_error("a frame object is required");
  return reinterpret_cast<PyFrameObject*>(frame.ptr());
}
/// The file name of a frame's code as the tracer's caches key it.
std::string filename_from_frame(PyFrameObject* frame);
/// The current text of a source file through the interpreter's line cache ("" when unreadable).
std::string get_code_source(const std::string& filename);
/// xxh64 (seeded) of the text of (file, name, first line, line, last instruction, code id),
/// as 16 lowercase hexadecimal digits.
std::string create_hash_from_frame(PyFrameObject* frame, std::uint64_t seed);
using scanner::xxh64_hex;
/// The part of the hashed text that depends on the code alone: "(", the file's and the name's
/// representations and the first line, each followed by ", ".
std::string frame_hash_prefix(PyCodeObject* code);
/// `create_hash_from_frame` with the code's part of the text already made by `frame_hash_prefix`.
std::string create_hash_from_frame(PyFrameObject* frame, std::uint64_t seed, const std::string& prefix);
/// The frame's logical caller as a new reference, or null at the top of the chain: the
/// tracer's form of `FrameUtils::get_back_frame` without a default base frame. A coroutine
/// driven outside an event loop counts as having no task, so it answers its back link, as it
/// does when the inspection of the runtime fails. It leaves no Python error set; it throws
/// only a KeyboardInterrupt raised meanwhile, as `nb::python_error`. A synchronous frame
/// costs the read of its code flags and of its back link.
PyFrameObject* get_back_frame(PyFrameObject* frame);

/// The logical caller that the children of one gathering future share: the task blocked on
/// the future and that task's innermost user frame, as a search found them. It stands while
/// that task takes no step (the keeper drops it when the task's outermost frame resumes):
/// meanwhile the task still waits on the future, where its frames stand still.
struct GatherBack {
  nb::object future;
  nb::object parent;
  nb::object parent_frame;  // the parent's outermost frame
  nb::object frame;
};
/// The shared callers by gathering future.
using GatherBacks = std::unordered_map<PyObject*, GatherBack>;

/// A task found without a parent task, and its callbacks then. The task is held weakly: a
/// finished task, and the result it keeps, is not kept alive by the answer.
struct ParentlessTask {
  nb::object task_ref;
  TaskCallbacks callbacks;
};
/// The tasks found without a parent, by task.
using ParentlessTasks = std::unordered_map<PyObject*, ParentlessTask>;

/// What the search for a coroutine frame's logical caller met: the frame's task, and whether
/// the task had no parent task (the answer was then the frame's back link). With `gathers`,
/// the callers shared through gathering futures are read from there and kept there.
struct BackSearch {
  nb::object task;
  bool rooted = false;
  GatherBacks* gathers = nullptr;
  /// With `parentless`, a frame's own task is looked up there before its parent is searched
  /// for, and kept there when it has none.
  ParentlessTasks* parentless = nullptr;
  /// The thread's running loop, read once for the whole search.
  nb::object loop;
};
/// `get_back_frame`, filling `search` for a coroutine frame that has a task.
PyFrameObject* get_back_frame(PyFrameObject* frame, BackSearch& search);

}  // namespace pellar::engine::implementations::scanner::py
