#pragma once

#include <optional>

#include "common/py/nb.hpp"
#include "engine/entities/scanner/merge_keys.hpp"

namespace pellar::engine::implementations::scanner::py {

/// The keys of the merge that a returning frame of pandas ran (`DataFrame.merge`, `pd.merge`,
/// `DataFrame.join` of a frame): its key arguments, `how` and the two tables' column and index
/// names read from the frame's variables (`merge_keys`). None for any other frame, and for keys
/// that are not names (arrays) or tables that are not frames. Raises nothing.
std::optional<entities::scanner::MergeKeys> merge_keys_of(PyFrameObject* frame);

/// Whether the frame runs code of a module of pandas (its globals' `__name__`).
bool runs_pandas(PyFrameObject* frame);

}  // namespace pellar::engine::implementations::scanner::py
