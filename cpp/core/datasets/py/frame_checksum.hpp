#pragma once

#include <string>

#include "common/py/nb.hpp"
#include "core/datasets/row_checksum.hpp"

namespace pellar::core::datasets::py {

// Row-hash checksums of pandas frames (MD5 per row, summed modulo 2^128), computed on
// native column views with the GIL released and the rows split across threads.

/// The checksum of a frame as a native number (0 for a frame without rows).
Uint128 frame_checksum_number(nb::handle frame);

/// `hash_pandas_df(df)`: the frame checksum as a Python int.
nb::object hash_pandas_df(nb::handle frame);

/// `hash_columns(row)`: the MD5 number of one row (a Series) as a Python int.
nb::object hash_columns(nb::handle row);

/// A frame's checksum that also covers its column names and their order: the MD5 of the
/// names' texts joined by "|", added to the row checksum modulo 2^128, as lower-case hex.
std::string named_frame_checksum(nb::handle frame);

/// The number behind `named_frame_checksum`.
Uint128 named_frame_checksum_number(nb::handle frame);

/// A Python int from a native 128-bit number.
nb::object to_python_int(Uint128 value);

}  // namespace pellar::core::datasets::py
