#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// The table operations of the bias-analysis result tables, done by pandas on frames built
// from native rows: frames from columns, average ranks within groups, stable sorts with
// missing values last, and the JSON texts.

/// A frame of `columns` (name, values) in order.
nb::object frame_of(std::initializer_list<std::pair<const char*, nb::object>> columns);

/// The frame with a new column: the descending average rank of `column` within each `group`
/// (NaN unranked).
nb::object add_group_rank(nb::handle frame, const char* group, const char* column, const char* name);

/// The frame with the column `name` set to `values` (a new frame; the caller's is unchanged).
nb::object with_column(nb::handle frame, nb::handle name, nb::handle values);
nb::object with_column(nb::handle frame, const char* name, nb::handle values);

/// The frame sorted stably by `keys`, missing values last.
nb::object stable_sort(nb::handle frame, std::initializer_list<const char*> keys, bool ascending);

/// `frame.to_json(orient=orient)`.
nb::object json_of(nb::handle frame, const char* orient);

/// The rows whose `column` is at least `threshold`.
nb::object rows_at_least(nb::handle frame, const char* column, nb::handle threshold);

/// `frame[[names...]]`.
nb::object columns_of(nb::handle frame, std::initializer_list<const char*> names);

/// A text column: `yes` where `column` > `threshold` (NaN never greater), else `no`.
nb::object flag_above(nb::handle frame, const char* column, nb::handle threshold, const char* yes, const char* no);

}  // namespace pellar::core::pipelines::py
