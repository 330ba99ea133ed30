#include "common/py/instance_room.hpp"

// nanobind's internal state (not part of its public headers): the same nanobind release
// builds the extension's own copy of the library, so the layout read here is the one it uses.
#include "nb_internals.h"

namespace pellar::common::py {

void make_room_for_instances(std::size_t count) {
  nanobind::detail::nb_internals* internals = nanobind::detail::internals;
  if (internals == nullptr || count == 0) return;
  for (std::size_t i = 0; i < internals->shard_count; ++i) {
    nanobind::detail::nb_ptr_map& table = internals->shards[i].inst_c2p;
    // A margin for the few instances a call makes besides the ones it counted. The table
    // grows once its size reaches this share of its buckets; growing it rebuilds it, so a
    // table with room enough is left as it is.
    const std::size_t wanted = table.size() + count + 64;
    if (static_cast<double>(wanted) < static_cast<double>(table.bucket_count()) * table.max_load_factor()) continue;
    table.reserve(wanted);
  }
}

}  // namespace pellar::common::py
