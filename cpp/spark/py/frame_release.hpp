#pragma once

#include "common/py/nb.hpp"

namespace pellar::spark::py {

// Releasing the frames the library caches. Owners release theirs when freed, and an owner can
// be freed anywhere: by a collection that runs at an allocation while the driver waits for one
// of Spark's answers. A call into Spark from there would write its command into the middle of
// that exchange, on the same connection, and every later answer would be read for the wrong
// question. So a release asked for inside an exchange is kept, and made by the next release or
// cache of the library outside one.

/// Lets Spark drop `frame`'s cache (without waiting), now or, inside an exchange with Spark,
/// at the next release or cache. Quiet: a stopped session holds nothing to release, and an
/// exiting interpreter releases nothing.
void unpersist_quietly(nb::handle frame) noexcept;

/// Makes the releases kept from inside an exchange, when called outside one. Called by every
/// place where the library caches a frame.
void release_kept_frames() noexcept;

}  // namespace pellar::spark::py
