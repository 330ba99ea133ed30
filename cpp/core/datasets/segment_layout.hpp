#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellar::core::datasets {

// How the frame of a dataset's segment stands over its source table: which source rows it
// holds, and which of its columns a condition's name refers to.

/// Whether `rows` are all `source_rows` rows of the source, in order.
bool rows_in_source_order(std::span<const std::int64_t> rows, std::int64_t source_rows);

/// The position of the one label of `labels` that is the text `name`, or nothing when no
/// label or more than one is (a label that is no text is nothing).
std::optional<std::size_t> unique_text_position(std::span<const std::optional<std::string>> labels,
                                                std::string_view name);

}  // namespace pellar::core::datasets
