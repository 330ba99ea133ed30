#pragma once

#include <cstddef>

namespace pellar::common::py {

// Room in nanobind's table of live bound instances, made before a call creates many of them.
// nanobind grows that table inside functions that may not throw (a class called to construct
// an instance, a C++ value cast to Python): when memory runs out just there, the failed
// allocation ends the process (std::terminate) instead of raising MemoryError. Growing the
// table first, in code that may throw, turns that failure into a MemoryError before any
// instance is made.

/// Grows the table so that `count` more instances fit without growing it again; throws
/// std::bad_alloc when the memory for that is not there.
void make_room_for_instances(std::size_t count);

}  // namespace pellar::common::py
