#pragma once

namespace pellar::common {

// glibc's allocator, left to itself, raises its mmap threshold to the size of each large
// block freed (up to 32 MiB) and its trim threshold to twice that. Work spread over worker
// threads then leaves every thread's arena holding up to that much freed memory it never
// returns: on a root-cause run over two frames of 300,000 rows, about twice the frames.
// Fixed thresholds (the largest mmap threshold glibc would reach, its default trim
// threshold) keep the speed of reusing freed blocks and return the arenas' free tops.

/// Fixes the thresholds once per process, before the first worker thread starts; leaves
/// them as they are where the environment tunes the allocator (`MALLOC_` variables,
/// `GLIBC_TUNABLES`) or the C library is not glibc. Answers whether it changed them.
bool settle_allocator_thresholds();

/// Whether `environment` (entries `NAME=value`, ended by a null pointer, as `environ`)
/// tunes the allocator: one of glibc's `MALLOC_` variables, or a `glibc.malloc.` entry in
/// `GLIBC_TUNABLES`.
bool allocator_tuned_by(const char* const* environment);

}  // namespace pellar::common
