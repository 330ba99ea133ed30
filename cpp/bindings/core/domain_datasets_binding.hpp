/*
 * Templates that bind a recommender dataset struct to a Python class, so that the kinds share one
 * Python surface. bind_recommender_construction adds the constructor and the factory and then,
 * through bind_recommender_fields, the stored values. bind_recommender_members adds the public
 * properties and the lookups by user or item, which run on the C++ object when Python reads or
 * calls them. register_with stands apart: it calls the register method of a Python interface that
 * is held under a key.
 */
#pragma once

#include "bindings/nb_common.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/held_objects.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/py/domain_pandas_datasets.hpp"

namespace pellar::bindings {

/// Registers `cls` as a virtual subclass of the interface the datasets binder holds under
/// `key` (the interfaces are abstract generic classes, which a native class cannot derive from).
inline void register_with(nb::handle cls, const char* key) { common::py::held_object(key).attr("register")(cls); }

// What the pandas and Spark recommender kinds bind alike: the constructor, the class
// factory `create_from_denormalized` and the stored fields.

template <class Dataset>
inline void bind_recommender_fields(nb::class_<Dataset>& cls) {
  // def_ro stops Python from rebinding these attributes, but a mutable object behind one can still
  // be changed in place. user_identifier and item_identifier give the same values as _user_col and
  // _item_col.
  cls.def_ro("_user_item_engagement_scores", &Dataset::scores)
      .def_ro("_item_metadata", &Dataset::metadata)
      .def_ro("_user_col", &Dataset::user_col)
      .def_ro("_item_col", &Dataset::item_col)
      .def_ro("_recommendation_score_col", &Dataset::recommendation_score_col)
      .def_ro("_engagement_score_col", &Dataset::engagement_score_col)
      .def_prop_ro("user_identifier", [](const Dataset& d) { return d.user_col; })
      .def_prop_ro("item_identifier", [](const Dataset& d) { return d.item_col; });
}

/// The constructor and factory of a recommender kind, shared by the pandas and Spark kinds.
template <class Dataset>
inline void bind_recommender_construction(nb::class_<Dataset>& cls, bool check_metadata) {
  // The scores and the metadata must be passed but may be None. The four column names may be left
  // out, yet without none() nanobind rejects an explicit None for them. Dataset(s, m) thus gets
  // "user_id" and "item_id" as its columns.
  cls.def(
      "__init__",
      [](Dataset* self, nb::object scores, nb::object metadata, nb::object user_col, nb::object item_col,
         nb::object recommendation_score_col, nb::object engagement_score_col) {
        // nanobind hands __init__ storage that is allocated but not constructed, hence the
        // placement new. The braces pass by position and all six arguments are nb::object, so two
        // swapped ones would still compile.
        new (self) Dataset{scores, metadata, user_col, item_col, recommendation_score_col, engagement_score_col};
      },
      "user_item_engagement_scores"_a.none(), "item_metadata"_a.none(), "user_col"_a = "user_id",
      "item_col"_a = "item_id", "recommendation_score_col"_a = "recommendation_score",
      "engagement_score_col"_a = "engagement_score");
  // These column defaults repeat those of __init__ and have to change with them, or the factory
  // would assume other columns than the constructor. The lambda copies check_metadata, which fixes
  // the choice for the class at binding time.
  common::py::def_class_operation(
      cls, "create_from_denormalized",
      [check_metadata](nb::handle owner, nb::handle denormalized_data, nb::handle item_metadata, nb::handle user_col,
                       nb::handle item_col, nb::handle recommendation_score_col, nb::handle engagement_score_col) {
        return core::datasets::py::create_recommender_from_denormalized(owner, denormalized_data, item_metadata,
                                                                        user_col, item_col, recommendation_score_col,
                                                                        engagement_score_col, check_metadata);
      },
      "cls"_a, "denormalized_data"_a.none(), "item_metadata"_a.none(), "user_col"_a = "user_id",
      "item_col"_a = "item_id", "recommendation_score_col"_a = "recommendation_score",
      "engagement_score_col"_a = "engagement_score",
      "A dataset of this class from one frame that holds both kinds of score.");
  bind_recommender_fields(cls);
}

/// The members of a recommender kind, read through its backend; `name` is the kind's name.
template <core::datasets::py::RecommenderDatasetBackend Backend>
inline void bind_recommender_members(nb::class_<core::datasets::py::RecommenderDataset<Backend>>& cls,
                                     const char* name) {
  using Dataset = core::datasets::py::RecommenderDataset<Backend>;
  // The lambda for name keeps the pointer and not a copy of the text, so the string has to outlive
  // the class, as a literal does. backend comes from the template argument and is the same for
  // every instance.
  cls.def_prop_ro("backend", [](const Dataset&) { return Backend; })
      .def_prop_ro("overall_checksum", &Dataset::overall_checksum)
      .def_prop_ro("checksum", &Dataset::checksum)
      .def_prop_ro("id", [](const Dataset& d) { return core::datasets::prefixed_id("dataset_", d.overall_checksum()); })
      .def_prop_ro("name", [name](const Dataset&) { return name; })
      .def_prop_ro("users", &Dataset::users)
      .def_prop_ro("items", &Dataset::items)
      .def_prop_ro("number_of_users", &Dataset::number_of_users)
      .def_prop_ro("number_of_items", &Dataset::number_of_items)
      .def_prop_ro("recommendation_scores", &Dataset::recommendation_scores)
      .def("recommendation_scores_for", &Dataset::recommendation_scores_for, "user"_a.none())
      .def_prop_ro("engagement_scores", &Dataset::engagement_scores)
      .def("engagement_scores_for", &Dataset::engagement_scores_for, "user"_a.none())
      .def_prop_ro("item_metadata", [](const Dataset& d) { return d.metadata; })
      .def("item_metadata_for", &Dataset::item_metadata_for, "item"_a.none())
      .def_prop_ro("item_metadata_dimensions", &Dataset::item_metadata_dimensions);
}

}  // namespace pellar::bindings
