#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellar::core::snapshots {

// The further keywords a snapshot manager's `create` hands on to the snapshot it makes: the
// fields `create` sets itself are refused as given twice, and only the snapshot's remaining
// fields are taken, as the snapshot class's own constructor would say.

/// The snapshot classes whose managers take further keywords.
enum class CreatedSnapshot { kSnapshot, kRecommender };

/// The refusal of the further keyword `keyword` (as Python's TypeError words it), or none for
/// a field the caller may set.
std::optional<std::string> create_keyword_refusal(CreatedSnapshot made, std::string_view keyword);

}  // namespace pellar::core::snapshots
