#pragma once

#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "engine/entities/py/field_reader.hpp"

namespace pellar::engine::entities::rca_config::py {

using entities::py::Issues;
using entities::py::Loc;

// A reference to one scanned dataset inside a test context.
class PellarDataset {
 public:
  static std::optional<PellarDataset> read(nb::handle value, const Loc& loc, Issues& issues);
  static PellarDataset validate(nb::handle value);
  /// A reference to a scanned data state; `column_filter` keeps the named features, sorted.
  static PellarDataset from_scanned_state(nb::handle astate, nb::handle is_base, nb::handle column_filter);

  std::string name;
  nb::object object_id = nb::none();
  nb::object state = nb::none();
  nb::object uri = nb::none();
  bool base = false;
  nb::dict config;
  nb::list columns;

  /// name='…' object_id=… uri=… base=… config={…} columns=[…]
  std::string record_text(const char* separator) const;
  bool same(const PellarDataset& other) const;
  Py_hash_t hash() const;
  nb::dict dump() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

// A reference to one scanned model inside a test context.
class PellarModel {
 public:
  static std::optional<PellarModel> read(nb::handle value, const Loc& loc, Issues& issues);
  static PellarModel validate(nb::handle value);
  static PellarModel from_scanned_state(nb::handle astate);
  /// The contexts a model state offers: training data against each validation pair.
  static nb::list get_test_contexts(nb::handle astate);

  std::string name;
  nb::object state = nb::none();
  nb::object object_id = nb::none();
  nb::object uri = nb::none();
  bool trained = false;

  std::string record_text(const char* separator) const;
  bool same(const PellarModel& other) const;
  Py_hash_t hash() const;
  nb::dict dump() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The dataset reference of the first data state the scan recorded under `object_id`;
/// None for an absent id (the scan is not asked) or an unknown one.
nb::object get_datastate(nb::handle object_id, nb::handle scan_results);

/// A state whose data has rows; an absent state or one of length 0 does not count.
bool has_rows(nb::handle state);

}  // namespace pellar::engine::entities::rca_config::py
