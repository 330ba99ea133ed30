#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The prediction caches of the pandas datasets: validation rows with their target,
// predictions and (bias kind) protected values, queried by condition. A condition is
// answered from the dataset's shared validation masks only while the cache holds exactly
// the unconditioned validation rows (`_aligned`); otherwise it is evaluated on the cached
// rows. Results are remembered per class in a `SelectionMemo` keyed by the cache's token,
// its refill generation and the condition.

/// `__init__(self, df, target_label, predicted_label)` (simple) and
/// `__init__(self, df, target_label, protected_label, predicted_label)` (bias).
void simple_cache_init(nb::handle self, nb::handle df, nb::handle target_label, nb::handle predicted_label);
void bias_cache_init(nb::handle self, nb::handle df, nb::handle target_label, nb::handle protected_label,
                     nb::handle predicted_label);

void simple_set_cache(nb::handle self, nb::handle df, nb::handle target_label, nb::handle predicted_label);
void bias_set_cache(nb::handle self, nb::handle df, nb::handle target_label, nb::handle protected_label,
                    nb::handle predicted_label);
void set_eval_cache(nb::handle self, nb::handle eval_cache);

/// The rows satisfying `condition`; `allow_or` picks the language (simple: with "or").
nb::object simple_get_cache_query(nb::handle self, nb::handle condition);
nb::object bias_get_cache_query(nb::handle self, nb::handle condition);

nb::object get_data(nb::handle self, nb::handle condition);
nb::object get_target(nb::handle self, nb::handle condition);
nb::object simple_get_protected(nb::handle self, nb::handle condition);
nb::object bias_get_protected(nb::handle self, nb::handle condition);
nb::object get_predicted(nb::handle self, nb::handle condition);

/// Marks whether the cache holds exactly the dataset's unconditioned validation rows.
void set_aligned(nb::handle cache, bool aligned);

}  // namespace pellar::core::datasets::py
