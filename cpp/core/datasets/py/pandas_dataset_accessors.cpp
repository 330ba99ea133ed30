/*
 * Answers what a dataset is asked about itself from the attributes its constructor stored on the
 * Python instance. add_accessor_properties fills a dictionary with native getters wrapped in
 * Python's property, and the class assembly turns that dictionary into class members. Column views
 * are cut from the stored frames by position lists, while checks of a feature's kind look the name
 * up in the stored name lists. Frames, names and positions must therefore agree; assigning a kind
 * goes through set_kind, which replaces both kind lists together.
 */
#include "common/py/import_cache.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/py/pandas_dataset.hpp"

namespace pellar::core::datasets::py {

namespace {

nb::object field(nb::handle self, const char* name) { return self.attr(name); }

std::int64_t rows_of(nb::handle self, const char* frame) {
  return static_cast<std::int64_t>(nb::len(nb::object(self.attr(frame))));
}

// The columns of `frame` at the stored positions `indices`, every row.
nb::object columns_at(nb::handle self, const char* frame, const char* indices) {
  // slice(None) is the colon of iloc[:, positions]. Choosing by position keeps the order of the
  // stored list, and an empty list gives a frame with every row and no columns.
  nb::object all_rows = nb::module_::import_("builtins").attr("slice")(nb::none());
  return self.attr(frame).attr("iloc")[nb::make_tuple(all_rows, self.attr(indices))];
}

// Reads positions against _feature_names, so the index lists must have been counted over that same
// list. With names id, age, day and _id_indices [0] the answer is ('id',).
nb::tuple names_at(nb::handle self, const char* indices) {
  nb::object names = self.attr("_feature_names");
  nb::list picked;
  for (nb::handle position : self.attr(indices)) picked.append(names[position]);
  return nb::tuple(picked);
}

template <typename Getter>
void add(nb::dict members, const char* name, Getter getter) {
  members[name] = make_property(nb::cpp_function(getter, nb::name(name)));
}

// The suffix is appended to each prefix: '_training' with _x_train gives features_training,
// id_features_training and date_features_training.
void add_frame_views(nb::dict members, const char* suffix, const char* frame) {
  struct View {
    const char* prefix;
    const char* indices;
  };
  static const View views[] = {
      {"features", "_non_date_id_indices"}, {"id_features", "_id_indices"}, {"date_features", "_date_indices"}};
  for (const View& view : views) {
    const std::string name = std::string(view.prefix) + suffix;
    // The lambda below keeps bare pointers by value, so frame and indices must point to text that
    // lives as long as the class, as string literals do.
    const char* indices = view.indices;
    members[name.c_str()] = make_property(nb::cpp_function(
        [frame, indices](nb::handle self) { return columns_at(self, frame, indices); }, nb::name(name.c_str())));
  }
}

// assign_feature_kind answers a pair: the first item goes to the assigned field, the second to the
// opposite one. Both fields are written only after it has returned, so if it throws, the old lists
// stay in place. borrow does not convert, so _id_features and _date_features must already be
// lists.
void set_kind(nb::handle self, nb::handle value, const char* assigned_field, const char* other_field) {
  nb::tuple kinds = assign_feature_kind(value, self.attr("_feature_names"), self.attr("get_restricted_features")(),
                                        nb::borrow<nb::list>(self.attr("_id_features")),
                                        nb::borrow<nb::list>(self.attr("_date_features")));
  nb::setattr(self, assigned_field, kinds[0]);
  nb::setattr(self, other_field, kinds[1]);
}

}  // namespace

// Without a setter the property is read-only and an assignment to it raises AttributeError. The
// default setter is an empty handle, not None, which is what is_valid tells apart.
nb::object make_property(nb::object getter, nb::object setter) {
  nb::handle property = common::py::cached_module("builtins").attr("property");
  if (setter.is_valid()) return property(getter, setter);
  return property(getter);
}

// The reference points into the object held by the instance's _native attribute, so it must not be
// kept once that attribute is replaced or the dataset is released.
ColumnStore& column_store(nb::handle self) { return nb::cast<ColumnStore&>(self.attr("_native")); }

nb::object segment_object(DatasetSegment segment) { return nb::cast(segment); }

DatasetSegment segment_of(nb::handle segment) { return nb::cast<DatasetSegment>(segment); }

void add_accessor_properties(nb::dict members) {
  add(members, "data_backend", [](nb::handle) { return nb::cast(DataBackend::PANDAS); });
  add(members, "overall_checksum", [](nb::handle self) { return field(self, "_overall_checksum"); });
  add(members, "checksum", [](nb::handle self) { return field(self, "_checksum"); });
  add(members, "history", [](nb::handle self) { return field(self, "_history"); });
  add(members, "id", [](nb::handle self) { return field(self, "_id"); });
  add(members, "name", [](nb::handle self) { return field(self, "_name"); });
  add(members, "number_of_features", [](nb::handle self) { return nb::len(nb::object(self.attr("_feature_names"))); });
  add(members, "number_of_id_features", [](nb::handle self) { return nb::len(nb::object(self.attr("_id_features"))); });
  add(members, "number_of_date_features", [](nb::handle self) { return nb::len(nb::object(self.attr("_date_features"))); });
  add(members, "number_of_samples", [](nb::handle self) {
    return rows_of(self, "_x_train") + rows_of(self, "_x_valid") + rows_of(self, "_x_test");
  });
  add(members, "number_of_training_samples", [](nb::handle self) { return rows_of(self, "_x_train"); });
  add(members, "number_of_validation_samples", [](nb::handle self) { return rows_of(self, "_x_valid"); });
  add(members, "number_of_testing_samples", [](nb::handle self) { return rows_of(self, "_x_test"); });
  add(members, "all_features", [](nb::handle self) { return field(self, "_all_features"); });
  add_frame_views(members, "", "_all_features");
  add_frame_views(members, "_training", "_x_train");
  add(members, "target_training", [](nb::handle self) { return field(self, "_y_train"); });
  add_frame_views(members, "_validation", "_x_valid");
  add(members, "target_validation", [](nb::handle self) { return field(self, "_y_valid"); });
  add_frame_views(members, "_testing", "_x_test");
  add(members, "target_testing", [](nb::handle self) { return field(self, "_y_test"); });
  add(members, "target", [](nb::handle self) { return field(self, "_all_target"); });
  add(members, "prediction", [](nb::handle self) { return field(self, "_all_prediction"); });
  add(members, "prediction_training", [](nb::handle self) { return field(self, "_prediction_train"); });
  add(members, "prediction_validation", [](nb::handle self) { return field(self, "_prediction_valid"); });
  add(members, "prediction_testing", [](nb::handle self) { return field(self, "_prediction_test"); });
  members["categorical_features"] = make_property(
      nb::cpp_function([](nb::handle self) { return tuple_of(self.attr("_categorical_features")); },
                       nb::name("categorical_features")),
      nb::cpp_function(
          [](nb::handle self, nb::handle value) {
            set_kind(self, value, "_categorical_features", "_continuous_features");
          },
          nb::name("categorical_features")));
  members["continuous_features"] = make_property(
      nb::cpp_function([](nb::handle self) { return tuple_of(self.attr("_continuous_features")); },
                       nb::name("continuous_features")),
      nb::cpp_function(
          [](nb::handle self, nb::handle value) {
            set_kind(self, value, "_continuous_features", "_categorical_features");
          },
          nb::name("continuous_features")));
  add(members, "all_feature_names", [](nb::handle self) { return tuple_of(self.attr("_feature_names")); });
  // Leaves out ids and dates by name, where id_feature_names and date_feature_names go by
  // position; names id, age, day with id and day so marked leave ('age',).
  add(members, "feature_names", [](nb::handle self) {
    nb::object ids = self.attr("_id_features");
    nb::object dates = self.attr("_date_features");
    nb::list names;
    for (nb::handle name : self.attr("_feature_names")) {
      if (!common::py::sequence_contains(ids, name) && !common::py::sequence_contains(dates, name)) names.append(name);
    }
    return nb::tuple(names);
  });
  add(members, "id_feature_names", [](nb::handle self) { return names_at(self, "_id_indices"); });
  add(members, "date_feature_names", [](nb::handle self) { return names_at(self, "_date_indices"); });
  add(members, "target_categorical", [](nb::handle self) { return self.attr("is_target_categorical")(); });
  // Without predictions the stored flag describes no column, so the target's kind stands in for
  // it.
  add(members, "prediction_categorical", [](nb::handle self) -> nb::object {
    if (PyObject_IsTrue(self.attr("has_predictions").ptr()) == 1) return field(self, "_prediction_categorical");
    return self.attr("target_categorical");
  });
  add(members, "target_name", [](nb::handle self) { return field(self, "_target_name"); });
  add(members, "prediction_name", [](nb::handle self) { return field(self, "_prediction_name"); });
  // The name decides, not the rows: a dataset with a prediction name and no predicted values still
  // answers true.
  add(members, "has_predictions", [](nb::handle self) { return !self.attr("_prediction_name").is_none(); });
}

bool is_target_categorical(nb::handle self) { return PyObject_IsTrue(self.attr("_target_categorical").ptr()) == 1; }

bool is_target_continuous(nb::handle self) { return PyObject_IsTrue(self.attr("_target_categorical").ptr()) != 1; }

// Goes by the pandas type of the column in the joined frame, not by the declared kind, so a
// categorical feature coded 0, 1, 2 counts as numerical. The joined frame also holds the target,
// so its name can be asked for; an unknown name raises KeyError.
bool is_numerical(nb::handle self, nb::handle afeature) {
  nb::object column = self.attr("_all_data")[afeature];
  nb::handle types = common::py::cached_module("pandas").attr("api").attr("types");
  return nb::cast<bool>(types.attr("is_numeric_dtype")(column.attr("dtype")));
}

bool is_categorical_feature(nb::handle self, nb::handle afeature) {
  return common::py::sequence_contains(self.attr("_categorical_features"), afeature);
}

bool is_continuous_feature(nb::handle self, nb::handle afeature) {
  return common::py::sequence_contains(self.attr("_continuous_features"), afeature);
}

bool is_id_feature(nb::handle self, nb::handle afeature) {
  return common::py::sequence_contains(self.attr("_id_features"), afeature);
}

bool is_date_feature(nb::handle self, nb::handle afeature) {
  return common::py::sequence_contains(self.attr("_date_features"), afeature);
}

nb::tuple get_restricted_features(nb::handle self) { return nb::make_tuple(self.attr("_target_name")); }

nb::object get_dataset_history(nb::handle self) { return self.attr("history"); }

nb::object get_dataset_checksum(nb::handle self) { return self.attr("_checksum"); }

// convert_dtypes builds a new frame with pandas' nullable types, so the types of the stored
// _all_data stay as they were.
nb::object to_dataframe(nb::handle self) { return self.attr("_all_data").attr("convert_dtypes")(); }

}  // namespace pellar::core::datasets::py
