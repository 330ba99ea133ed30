#include "common/errors.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/config/py/records.hpp"
#include "core/db/py/events.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/dataset_entry_points.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }

// The parameters of a native function as an `inspect.Signature`, read from nanobind's own
// declaration (`__nb_signature__`: the text "def name(a: T, b: T = \0, *, c: T) -> R" and the
// default values its placeholders number), so that the declaration stays the only one.
nb::object signature_of(nb::handle function) {
  nb::handle inspect = common::py::cached_module("inspect");
  nb::object parameter = inspect.attr("Parameter");
  nb::tuple overload = nb::borrow<nb::tuple>(nb::borrow<nb::tuple>(function.attr("__nb_signature__"))[0]);
  const std::string text = nb::cast<std::string>(overload[0]);
  nb::object defaults = overload[2];
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  std::vector<std::string> pieces;
  int depth = 0;
  std::string piece;
  for (std::size_t i = open + 1; i < close; ++i) {
    const char c = text[i];
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      pieces.push_back(piece);
      piece.clear();
      continue;
    }
    if (!(c == ' ' && piece.empty())) piece += c;
  }
  if (!piece.empty()) pieces.push_back(piece);
  nb::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
  nb::list parameters;
  for (const std::string& declared : pieces) {
    if (declared == "*") {
      kind = parameter.attr("KEYWORD_ONLY");
      continue;
    }
    const std::string name = declared.substr(0, declared.find_first_of(":= "));
    const std::size_t marker = declared.rfind("= \\");
    if (marker == std::string::npos) {
      parameters.append(parameter(name, kind));
    } else {
      const int index = std::stoi(declared.substr(marker + 3));
      parameters.append(parameter(name, kind, "default"_a = defaults[nb::int_(index)]));
    }
  }
  return inspect.attr("Signature")(parameters);
}

// Features and a target joined side by side, both renumbered 0..n-1.
nb::object joined_by_position(nb::handle features, nb::handle target) {
  nb::list parts;
  parts.append(features.attr("reset_index")("drop"_a = true));
  parts.append(target.attr("reset_index")("drop"_a = true));
  return pandas().attr("concat")(parts, "axis"_a = 1);
}

// The three split frames of `datasets`: each split's features joined with its target, after
// the mixed-type checks (every split's features first, then each target).
std::array<nb::object, 3> split_frames(const std::array<nb::handle, 3>& features,
                                       const std::array<nb::handle, 3>& targets) {
  const char* splits[] = {"training", "validation", "testing"};
  for (int i = 0; i < 3; ++i) {
    if (!features[i].is_none() && nb::len(nb::object(features[i].attr("columns"))) > 0) refuse_unusable_columns(features[i]);
  }
  for (int i = 0; i < 3; ++i) {
    if (!features[i].is_none()) {
      refuse_mixed_types(features[i], (std::string(" of your ") + splits[i] + " dataframe ").c_str());
    }
  }
  std::array<nb::object, 3> frames;
  for (int i = 0; i < 3; ++i) {
    frames[i] = nb::borrow(features[i]);
    if (targets[i].is_none()) continue;
    if (features[i].is_none()) {
      throw common::InvalidArgument(std::string("No ") + splits[i] + " features provided for " + splits[i] +
                                    " target.");
    }
    refuse_mixed_types(targets[i], (std::string(" of your ") + splits[i] + " target dataframe ").c_str());
    frames[i] = joined_by_position(features[i], targets[i]);
  }
  return frames;
}

FactoryOptions options_of(const EntryPointColumns& c) {
  FactoryOptions options;
  options.target_feature = nb::borrow(c.label);
  options.prediction_feature = nb::borrow(c.prediction);
  options.cat_features = nb::borrow(c.cat_col);
  options.cont_features = nb::borrow(c.cont_col);
  options.id_features = nb::borrow(c.id_col);
  options.date_features = nb::borrow(c.date_col);
  options.convert_date_cols = nb::borrow(c.convert_date_cols);
  options.datetime_format = nb::borrow(c.datetime_format);
  options.dataset_name = nb::borrow(c.name);
  return options;
}

nb::object protected_of(nb::handle bias_params) {
  return bias_params.is_none() ? nb::none() : nb::object(bias_params.attr("protected"));
}

nb::object retained(nb::handle remove_protected_from_features) {
  return nb::bool_(!common::py::truth(remove_protected_from_features));
}

}  // namespace

void add_configured_class_method(nb::handle cls, const char* name, nb::object function, bool spread_extras) {
  nb::object signature = signature_of(function);
  nb::setattr(cls, name,
              common::py::cached_module("builtins")
                  .attr("classmethod")(config::py::configured_operation(function, signature, "dataset",
                                                                        spread_extras)));
}

namespace {

// The built dataset, announced on the library's event bus when the caller asks for it.
nb::object announced(nb::object dataset, const EntryPointColumns& columns) {
  if (columns.register_creation.is_valid() && common::py::truth(columns.register_creation)) {
    db::py::raise_event("DATASET_CREATED", dataset);
  }
  return dataset;
}

}  // namespace

nb::object simple_dataset(nb::handle features, nb::handle target, const EntryPointColumns& columns,
                          nb::handle train_valid_test_splits, nb::handle random_seed) {
  refuse_unusable_columns(features);
  refuse_mixed_types(features, " of your dataframe ");
  nb::object frame = nb::borrow(features);
  if (!target.is_none()) {
    refuse_mixed_types(target, " ");
    frame = pandas().attr("concat")(nb::make_tuple(features, target), "axis"_a = 1);
  }
  FactoryOptions options = options_of(columns);
  options.train_valid_test_splits = nb::borrow(train_valid_test_splits);
  options.random_seed = nb::borrow(random_seed);
  nb::object builder = builder_from_dataframe(nb::type<SimpleDatasetBuilder>(), frame, options);
  return announced(build_simple(nb::cast<SimpleDatasetBuilder&>(builder)), columns);
}

nb::object simple_datasets(const std::array<nb::handle, 3>& features, const std::array<nb::handle, 3>& targets,
                           const EntryPointColumns& columns) {
  const auto frames = split_frames(features, targets);
  nb::object builder =
      builder_from_split_dataframes(nb::type<SimpleDatasetBuilder>(), frames[0], frames[1], frames[2], options_of(columns));
  return announced(build_simple(nb::cast<SimpleDatasetBuilder&>(builder)), columns);
}

nb::object bias_dataset(nb::handle features, nb::handle target, const EntryPointColumns& columns,
                        nb::handle train_valid_test_splits, nb::handle random_seed, nb::handle bias_params,
                        nb::handle remove_protected_from_features) {
  refuse_unusable_columns(features);
  refuse_mixed_types(features, " of your dataframe ");
  if (!target.is_none()) refuse_mixed_types(target, " ");
  nb::object frame = target.is_none() ? nb::borrow(features) : joined_by_position(features, target);
  FactoryOptions options = options_of(columns);
  options.train_valid_test_splits = nb::borrow(train_valid_test_splits);
  options.random_seed = nb::borrow(random_seed);
  nb::object builder = bias_from_dataframe(nb::type<BiasDatasetBuilder>(), frame, options,
                                           retained(remove_protected_from_features), protected_of(bias_params));
  return announced(build_bias(nb::cast<BiasDatasetBuilder&>(builder)), columns);
}

nb::object bias_datasets(const std::array<nb::handle, 3>& features, const std::array<nb::handle, 3>& targets,
                         const EntryPointColumns& columns, nb::handle bias_params,
                         nb::handle remove_protected_from_features) {
  nb::object protected_feature = protected_of(bias_params);
  const auto frames = split_frames(features, targets);
  FactoryOptions options = options_of(columns);
  options.random_seed = nb::int_(2);
  nb::object builder = bias_from_split_dataframes(nb::type<BiasDatasetBuilder>(), frames[0], frames[1], frames[2],
                                                  options, retained(remove_protected_from_features),
                                                  protected_feature);
  return announced(build_bias(nb::cast<BiasDatasetBuilder&>(builder)), columns);
}

nb::object bias_params(nb::handle bias_params, nb::handle protected_value, nb::handle privileged,
                       nb::handle unprivileged, nb::handle positive_outcome_label, nb::handle negative_outcome_label) {
  if (!bias_params.is_none()) return nb::borrow(bias_params);
  return common::py::held_object(config::py::kBiasParamsKey)("protected"_a = protected_value, "privileged"_a = privileged, "unprivileged"_a = unprivileged,
                          "positive_outcome_label"_a = positive_outcome_label,
                          "negative_outcome_label"_a = negative_outcome_label);
}

}  // namespace pellar::core::datasets::py
