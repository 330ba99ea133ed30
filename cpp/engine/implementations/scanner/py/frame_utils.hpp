#pragma once

#include <cstdint>
#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

// The texts and flags that the tracer compares frames and file names against.
struct FrameConstants {
  static constexpr const char* kFrozenPrefix = "<frozen";
  static constexpr const char* kTmpPrefix = "/tmp";
  static constexpr const char* kStringMarker = "<string>";
  static constexpr const char* kMainFunc = "main";
  static constexpr const char* kLambdaFunc = "<lambda>";
  /// CO_COROUTINE | CO_ITERABLE_COROUTINE | CO_ASYNC_GENERATOR.
  static constexpr int kAsyncFlags = 0x380;
};

/// An absolute, case-normalised path; "<...>" pseudo-names unchanged.
std::string canonic(const std::string& filename);
/// The file name of a frame's code as the tracer's caches key it.
std::string filename_from_frame(PyFrameObject* frame);
/// The current text of a source file through the interpreter's line cache ("" when unreadable).
std::string get_code_source(const std::string& filename);
/// xxh64 (seeded) of the text of (file, name, first line, line, last instruction, code id),
/// as 16 lowercase hexadecimal digits.
std::string create_hash_from_frame(PyFrameObject* frame, std::uint64_t seed);
/// The part of the hashed text that depends on the code alone: "(", the file's and the name's
/// representations and the first line, each followed by ", ".
std::string frame_hash_prefix(PyCodeObject* code);
/// `create_hash_from_frame` with the code's part of the text already made by `frame_hash_prefix`.
std::string create_hash_from_frame(PyFrameObject* frame, std::uint64_t seed, const std::string& prefix);
/// The frame's logical caller as a new reference, or null at the top of the chain.
PyFrameObject* get_back_frame(PyFrameObject* frame);

}  // namespace pellar::engine::implementations::scanner::py
