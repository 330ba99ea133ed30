#include "common/py/instance_room.hpp"

// nanobind's internal state (not part of its public headers): the same nanobind release
// builds the extension's own copy of the library, so the layout read here is the one it uses.
#include "nb_internals.h"

namespace pellar::common::py {

void make_room_for_instances(std::size_t count) {
  nanobind::detail::nb_internals* internals = nanobind::detail::internals;
  if (internals == nullptr || count == 0) return;
  for (std::size_t i = 0; i < internals->shard_count; ++i) {
    nanobind::detail::nb_shard& shard = internals->shards[i];
    // A margin for the few instances a call makes besides the ones it counted.
    shard.inst_c2p.reserve(shard.inst_c2p.size() + count + 64);
  }
}

}  // namespace pellar::common::py
