/*
 * Gives data states their role, classifies the columns of their tables and answers questions about
 * their lineage. The role enumeration must be registered through set_datastate_type_enum before a
 * state's fields are read, because the default role comes from it. Column work goes from
 * feature_positions to read_column, which counts natively where it can and otherwise leaves the
 * counting to pandas. Lineage questions turn Python states into graph nodes with state_node, run a
 * walk over parent links and return the result as a Python set or dict. Identifier columns are
 * computed once per state and kept in id_features_.
 */
#include "engine/entities/scanner/py/data_state.hpp"

#include <string>
#include <unordered_map>

#include "common/py/conversions.hpp"
#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/uuid.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/state_graph.hpp"

namespace pellar::engine::entities::scanner::py {
namespace {

// Both the setter and the getter of the protocol go through this key, so they must keep using the
// same one.
constexpr const char* kClassifierProtocolKey = "scanner.ClassifierProtocol";

// The enumeration and its default member, kept as leaked references for the process.
PyObject* g_enum_type = nullptr;
// Null until set_datastate_type_enum runs; read_fields borrows it as the default role.
PyObject* g_generic = nullptr;

nb::object pandas() { return common::py::cached_module("pandas"); }

bool is_data_state(nb::handle object) { return nb::isinstance<AbstractDataState>(object); }

// Returns a context that is already entered. The caller must call its `__exit__` on each way out,
// or the warning filters stay changed for the whole process.
nb::object suppressed_warnings() {
  nb::object context = common::py::cached_module("warnings").attr("catch_warnings")();
  context.attr("__enter__")();
  common::py::cached_module("warnings").attr("simplefilter")("ignore");
  return context;
}

// Coercion turns a cell that does not convert into a missing value, so counting present cells
// counts conversions: 95 of 100 gives 0.95. Missing cells in the sample count as unconverted too.
// sample_size must not be zero.
double share_converted(nb::handle converted, Py_ssize_t sample_size) {
  auto present = nb::cast<Py_ssize_t>(converted.attr("notna")().attr("sum")());
  return static_cast<double>(present) / static_cast<double>(sample_size);
}

// Whether every present cell of an object column, or of pandas' text type, is a text:
// pandas' own scan of the cells, which stops at the first other value, so that a column of
// other objects is not read as texts only to be counted by pandas after all.
bool holds_texts(nb::handle column) {
  nb::object dtype = column.attr("dtype");
  const bool candidate = nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))
                             ? nb::cast<std::string>(dtype.attr("kind")) == "O"
                             : nb::isinstance(dtype, pandas().attr("StringDtype"));
  if (!candidate) return false;
  // Missing cells are skipped; a column with nothing else is inferred as "empty" and so is no text
  // column.
  nb::object kind = pandas().attr("api").attr("types").attr("infer_dtype")(column, nb::arg("skipna") = true);
  return nb::cast<std::string>(kind) == "string";
}

}  // namespace

void set_datastate_type_enum(nb::handle enum_type) {
  g_enum_type = nb::borrow(enum_type).release().ptr();
  // The attribute lookup drops its own reference at the end of the statement, so an extra one is
  // taken for the global.
  g_generic = enum_type.attr("GENERIC").inc_ref().ptr();
}

nb::handle datastate_type_enum() { return nb::handle(g_enum_type); }

void mark_role(nb::handle state, const char* role) {
  // A state of another kind gives null here and is left as it is, with no error. `role` is the
  // member's attribute name, such as GENERIC, not its value.
  auto* data = dynamic_cast<AbstractDataState*>(as_state(state));
  if (data != nullptr) data->datastate_type = datastate_type_enum().attr(role);
}

void set_classifier_protocol(nb::handle protocol) { common::py::hold_object(kClassifierProtocolKey, protocol); }

nb::object classifier_protocol() { return common::py::held_object(kClassifierProtocolKey); }

nb::str datastate_type_text(nb::handle self) { return common::py::as_str(self.attr("datastate_type")); }

void AbstractDataState::read_fields(FieldReader& reader, nb::handle kind) {
  State::read_fields(reader, kind);
  nb::handle given = reader.given("datastate_type");
  // An absent field takes the default role, a member is kept as it is, and anything else is looked
  // up by value in the enumeration.
  if (!given.is_valid()) {
    datastate_type = nb::borrow(g_generic);
    return;
  }
  nb::handle enum_type(g_enum_type);
  if (nb::isinstance(given, enum_type)) {
    datastate_type = nb::borrow(given);
    return;
  }
  try {
    datastate_type = enum_type(given);
  } catch (nb::python_error&) {
    reader.error("datastate_type", "Input should be 'generic', 'dataset' or 'labels'");
    // The error is recorded, not thrown, so reading goes on and the field still holds a valid
    // member.
    datastate_type = nb::borrow(g_generic);
  }
}

// Both the role and the cached identifier list are Python references held by the C++ object, so
// the collector has to be shown each of them.
int AbstractDataState::traverse(visitproc visit, void* arg) const {
  int result = State::traverse(visit, arg);
  return result != 0 ? result : common::py::visit_all(visit, arg, datastate_type, id_features_);
}

void AbstractDataState::clear() {
  State::clear();
  id_features_.reset();
}

// Maps each of the state's features to the set of parent data states that also have it. With
// features a and b and one parent P holding a, the result is {a: {P}, b: set()}.
nb::object feature_mapping(nb::handle self) {
  nb::object mapping =
      common::py::cached_module("collections").attr("defaultdict")(common::py::cached_module("builtins").attr("set"));
  nb::object own = self.attr("features");
  // Entered up front so that a feature found in no parent still appears, with an empty set.
  for (nb::handle feature : own) mapping[feature] = nb::set();
  for (nb::handle parent : self.attr("parent")) {
    if (!is_data_state(parent)) continue;
    nb::list theirs = common::py::as_list(parent.attr("features"));
    for (nb::handle feature : own) {
      if (PySequence_Contains(theirs.ptr(), feature.ptr()) == 1) nb::borrow<nb::set>(mapping[feature]).add(parent);
    }
  }
  return mapping;
}

bool feature_present(nb::handle self, nb::handle feature) {
  // Asks the features object itself, so its own containment rule applies. A negative result means
  // that a Python error is pending, which is rethrown.
  int result = PySequence_Contains(self.attr("features").ptr(), feature.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

bool feature_present_in_datastate(nb::handle self, nb::handle feature) {
  // Copied to a list first, so the test compares the elements one by one instead of using the
  // container's own rule.
  nb::list features = common::py::as_list(self.attr("features"));
  int result = PySequence_Contains(features.ptr(), feature.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

bool holds_names_as_values(nb::handle state, const std::vector<nb::object>& names) {
  if (names.empty() || !is_data_state(state)) return false;
  nb::object value = state.attr("value");
  if (!nb::isinstance(value, pandas().attr("DataFrame"))) return false;
  nb::object texts = pellar::core::datasets::py::text_and_category_columns(value);
  nb::list wanted;
  for (const nb::object& name : names) wanted.append(name);
  // Columns are taken by position because a repeated label would select several columns at once.
  nb::object by_position = texts.attr("iloc");
  nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
  const std::size_t columns = nb::len(nb::object(texts.attr("columns")));
  for (std::size_t i = 0; i < columns; ++i) {
    nb::object column = by_position[nb::make_tuple(all_rows, nb::int_(i))];
    nb::object found = column.attr("isin")(wanted);
    // Every name among the column's values: the measure of each melted column.
    nb::object present = column[found].attr("unique")();
    // The column was cut down to the wanted names, so its distinct count equals the number of
    // names when all occur. For names {a, b}, the cells a, a, b, c leave a and b: 2 of 2. The
    // names must be distinct, or the count cannot be reached.
    if (nb::len(present) == names.size()) return true;
  }
  return false;
}

// `missing` returns the names that a parent lacks. A parent that holds all of those names as cell
// values is a long table and is replaced by its own parents; others stay.
std::vector<nb::object> parents_through_long_tables(nb::handle state,
                                                    const std::function<std::vector<nb::object>(nb::handle)>& missing) {
  std::vector<nb::object> parents;
  auto add = [&](const nb::object& parent) {
    for (const nb::object& known : parents) {
      // Compared by identity, so two distinct states stay separate even if they compare equal. The
      // first meeting decides the order.
      if (known.is(parent)) return;
    }
    parents.push_back(parent);
  };
  for (const nb::object& parent : ordered_parents(state)) {
    const std::vector<nb::object> lacking = missing(parent);
    if (lacking.empty() || !holds_names_as_values(parent, lacking)) {
      add(parent);
      continue;
    }
    // One level only: these grandparents are added without asking `missing` about them. A long
    // table that has no parents adds nothing.
    for (const nb::object& melted : ordered_parents(parent)) add(melted);
  }
  return parents;
}

Py_ssize_t number_of_features(nb::handle self) {
  return static_cast<Py_ssize_t>(nb::len(nb::object(self.attr("features"))));
}

std::optional<NumericColumnRecord> native_numeric_record(nb::handle column) {
  // Declared before the values, so it is destroyed after them.
  nb::object owner;
  std::optional<core::datasets::TableColumn> values = core::datasets::py::numeric_table_column(column, owner);
  if (!values) return std::nullopt;
  return numeric_column_record(*values);
}

// A numeric column yields a full record, a text column its counts, and any other an empty reading,
// which tells the caller to count with pandas.
ColumnReading read_column(nb::handle column) {
  ColumnReading reading;
  nb::object owner;
  if (std::optional<core::datasets::TableColumn> values = core::datasets::py::numeric_table_column(column, owner)) {
    reading.numbers = numeric_column_record(*values);
    // A numeric column without an exact record is given up here; it is not tried as text.
    if (!reading.numbers) return reading;
    reading.counts = reading.numbers->counts;
    // Moves the column away, so the record above has to be taken first. The owner goes into the
    // same reading to stay with the values.
    reading.values.table->add(std::move(*values));
    reading.values.owners.push_back(std::move(owner));
    return reading;
  }
  if (!holds_texts(column)) return reading;
  core::datasets::py::FrameTable table;
  try {
    core::datasets::py::add_columns(table, column);
  } catch (nb::python_error& error) {
    // A cell that cannot be read as text (a lone surrogate UTF-8 cannot write, an object
    // whose text form fails) leaves the counting to pandas, which hashes the cells instead.
    if (!error.matches(PyExc_Exception)) throw;
    return reading;
  }
  reading.counts = text_column_counts(table.table->column(0));
  // The table is kept only together with counts; without them the reading stays empty.
  if (reading.counts) reading.values = std::move(table);
  return reading;
}

nb::list numerical_features(nb::handle self) { return numerical_features_of(self.attr("dataframe")); }

// Decided by dtype alone: a text column of digits is not listed, nor is a boolean one.
nb::list numerical_features_of(nb::handle view) {
  return common::py::as_list(
      view.attr("select_dtypes")(nb::arg("include") = "number").attr("columns").attr("tolist")());
}

// Finds the column position of each feature, pairing repeated labels in order. For columns a, b, a
// the features a, a give 0 and 2; a third a has no partner left and falls back to 0. A feature
// that matches no label raises KeyError.
std::vector<Py_ssize_t> feature_positions(nb::handle features, nb::handle columns) {
  // A frame's labels are hashable, so equal labels meet in one entry: the positions of each
  // label, and how many equal features came before.
  nb::dict positions_of;
  Py_ssize_t position = 0;
  for (nb::handle label : columns) {
    PyObject* known = PyDict_GetItemWithError(positions_of.ptr(), label.ptr());
    if (known == nullptr && PyErr_Occurred()) throw nb::python_error();
    nb::list labelled = known != nullptr ? nb::borrow<nb::list>(known) : nb::list();
    if (known == nullptr) positions_of[label] = labelled;
    labelled.append(position++);
  }
  nb::dict used;  // feature -> how many equal features came before
  std::vector<Py_ssize_t> positions;
  for (nb::handle feature : common::py::as_list(features)) {
    PyObject* found =
        PyObject_Hash(feature.ptr()) == -1 ? nullptr : PyDict_GetItemWithError(positions_of.ptr(), feature.ptr());
    if (found == nullptr) {
      // An unhashable feature names no label either.
      PyErr_Clear();
      // The KeyError carries the feature itself, and the hashing error was cleared first so that
      // it does not remain pending.
      PyErr_SetObject(PyExc_KeyError, feature.ptr());
      throw nb::python_error();
    }
    nb::list labelled = nb::borrow<nb::list>(found);
    PyObject* counted = PyDict_GetItemWithError(used.ptr(), feature.ptr());
    if (counted == nullptr && PyErr_Occurred()) throw nb::python_error();
    const Py_ssize_t earlier = counted == nullptr ? 0 : nb::cast<Py_ssize_t>(nb::handle(counted));
    used[feature] = earlier + 1;
    const std::size_t count = nb::len(labelled);
    positions.push_back(nb::cast<Py_ssize_t>(labelled[static_cast<std::size_t>(earlier) < count ? earlier : 0]));
  }
  return positions;
}

nb::list categorical_features(nb::handle self) {
  nb::object view = self.attr("dataframe");
  return categorical_features_of(view, self.attr("features"));
}

// Lists the features with few distinct values, in the order given, leaving out those whose sampled
// values read as dates but not as numbers.
nb::list categorical_features_of(nb::handle view, nb::handle features, const ColumnRecords* records) {
  nb::list feature_list = common::py::as_list(features);
  std::vector<Py_ssize_t> positions = feature_positions(feature_list, view.attr("columns"));
  nb::object pd = pandas();
  nb::object iloc = view.attr("iloc");
  nb::list result;
  for (size_t i = 0; i < positions.size(); ++i) {
    nb::object column = iloc[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), positions[i])];
    // `records` is indexed by column position in the view, not by feature index, so it must follow
    // the view's column order.
    const ColumnReading native =
        records != nullptr ? (*records)[static_cast<std::size_t>(positions[i])] : read_column(column);
    // A sample of float or integer values converts to numbers wherever it is present, and
    // reads as date-times (nanoseconds) nowhere more often: its reading below cannot change
    // the answer, which the counts alone give.
    if (native.numbers) {
      if (few_distinct_values(native.numbers->counts)) result.append(feature_list[i]);
      continue;
    }
    auto present = native.counts ? native.counts->present : nb::cast<Py_ssize_t>(column.attr("count")());
    try {
      // An empty column is skipped before sampling, which also keeps the sample size, a divisor
      // below, above zero.
      if (present == 0) continue;
      auto distinct = native.counts ? native.counts->distinct : nb::cast<Py_ssize_t>(column.attr("nunique")());
      if (!few_distinct_values(ColumnCounts{0, distinct, present})) continue;
      // Capped at the present count, so the sample, drawn without replacement, cannot ask for more
      // rows than the column has.
      Py_ssize_t size = std::min<Py_ssize_t>(present, kNumDateSamples);
      // Unseeded as specified, but drawn from the engine's own generator: the user's code
      // runs in this interpreter and its global random sequence must not move.
      nb::object sample = column.attr("sample")(
          size, nb::arg("random_state") = static_cast<std::uint32_t>(common::engine_random_u64()));
      bool looks_numeric = false;
      bool looks_datetime = false;
      {
        nb::object warnings = suppressed_warnings();
        try {
          looks_numeric = share_converted(pd.attr("to_numeric")(sample, nb::arg("errors") = "coerce"), size) > 0.9;
          try {
            looks_datetime = share_converted(pd.attr("to_datetime")(sample, nb::arg("errors") = "coerce"), size) > 0.9;
          } catch (nb::python_error& error) {
            // pandas 3 reads the texts through UTF-8, which a lone surrogate has no form in:
            // such texts are no dates.
            if (!error.matches(PyExc_UnicodeError)) throw;
          }
        } catch (...) {
          // The filters must be restored on this path too, whatever was thrown. Three None
          // arguments tell the context that no exception is passed to it.
          warnings.attr("__exit__")(nb::none(), nb::none(), nb::none());
          throw;
        }
        warnings.attr("__exit__")(nb::none(), nb::none(), nb::none());
      }
      // Numbers win over dates: shares of 0.95 and 0.95 keep the feature, 0.0 and 0.95 drop it. A
      // share of exactly 0.9 counts as neither.
      if (looks_numeric || !looks_datetime) result.append(feature_list[i]);
    } catch (nb::python_error& error) {
      // Cells such as lists make `nunique` fail; that column is passed over and the loop goes on,
      // while other errors propagate.
      if (!common::py::refuses_hashing(error)) throw;
    }
  }
  return result;
}

nb::object AbstractDataState::id_features(nb::handle self, nb::handle given_view) {
  // The first call decides: a view given later is ignored once the list exists. Callers receive
  // the cached list itself, so changing it changes the cache.
  if (id_features_.is_valid()) return id_features_;
  nb::object view = given_view.is_valid() ? nb::borrow(given_view) : nb::object(self.attr("dataframe"));
  Py_ssize_t rows = static_cast<Py_ssize_t>(nb::len(view));
  Py_ssize_t size = std::min<Py_ssize_t>(100, rows);
  // The fixed seed makes repeated runs over the same view draw the same rows.
  nb::object sample = view.attr("sample")(size, nb::arg("random_state") = 13);
  nb::list identifiers;
  // With no rows there is nothing to judge, and the division by size below would be by zero.
  if (nb::len(sample) != 0) {
    nb::object kept = sample.attr("select_dtypes")(nb::arg("exclude") = "float");
    nb::list labels = common::py::as_list(kept.attr("columns"));
    nb::object iloc = kept.attr("iloc");
    for (size_t j = 0; j < nb::len(labels); ++j) {
      nb::object column = iloc[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)];
      Py_ssize_t distinct = 0;
      try {
        distinct = nb::cast<Py_ssize_t>(column.attr("nunique")());
      } catch (nb::python_error& error) {
        // Values that cannot be hashed (lists, dicts) identify no row, whatever the column's name.
        if (!common::py::refuses_hashing(error)) throw;
        continue;
      }
      // `nunique` leaves missing values out while size counts them, so gaps lower the share: 90
      // distinct and 10 missing in 100 rows give 0.9.
      bool identifier = static_cast<double>(distinct) / static_cast<double>(size) > kIdUniqueCardinalityThreshold;
      if (!identifier) {
        nb::object lowered = labels[j].attr("lower")();
        // A substring test on the lowered label: Customer_ID passes, and so does user_idx, while
        // valid does not.
        identifier = PySequence_Contains(lowered.ptr(), nb::str("_id").ptr()) == 1;
      }
      if (identifier) identifiers.append(labels[j]);
    }
  }
  id_features_ = identifiers;
  return id_features_;
}

// Gathers the identifier columns of the state and of the ancestors reached through data states. A
// parent of another kind is not entered, so what lies behind it is found only if another path
// leads there.
nb::set id_features_in_lineage(nb::handle self) {
  nb::set result;
  NodeSet<StateGraph> visited;
  std::vector<StateGraph::Node> stack{state_node(self)};
  visited.insert(stack.back());
  while (!stack.empty()) {
    StateGraph::Node current = stack.back();
    stack.pop_back();
    for (nb::handle feature : nb::object(nb::handle(current.object).attr("id_features"))) result.add(feature);
    StateGraph::for_each_parent(current, [&](const StateGraph::Node& parent) {
      if (is_data_state(nb::handle(parent.object)) && visited.insert(parent).second) stack.push_back(parent);
    });
  }
  return result;
}

std::optional<MergeKeys> merge_keys_of_state(nb::handle state) {
  // A dataset's state is whatever the caller set; only a scanned one records its merge.
  const State* scanned = as_state(state);
  if (scanned == nullptr) return std::nullopt;
  const nb::object& mapping = scanned->parent_func_mapping;
  // A mapping of another type, None included, means that no merge was recorded.
  if (!mapping.is_valid() || !nb::isinstance<FunctionMapping>(mapping)) return std::nullopt;
  return nb::cast<const FunctionMapping&>(mapping).merge_keys;
}

StateGraph::Node state_node(nb::handle object) {
  State* state = as_state(object);
  // Throwing here means that the walks can rely on a non-null state in each node made by this
  // function.
  if (state == nullptr) throw common::TypeMismatch("a state is required, not " + kind_name(object.type()));
  return StateGraph::Node{object.ptr(), state};
}

namespace {

template <class Nodes>
nb::set to_set(const Nodes& nodes) {
  nb::set result;
  for (const auto& node : nodes) result.add(nb::handle(node.object));
  return result;
}

}  // namespace

// Distances count parent links, with the state itself left out. If A is a parent and B is a parent
// of both A and this state, the result is {A: 1, B: 1}, the shorter path winning.
nb::dict get_ancestors(nb::handle self) {
  nb::dict result;
  for (const auto& [node, distance] : ancestor_distances<StateGraph>(state_node(self))) {
    result[nb::handle(node.object)] = nb::int_(distance);
  }
  return result;
}

nb::set get_lowest_common_ancestor_states(nb::handle self, nb::handle comparison_state) {
  return to_set(lowest_common_ancestors<StateGraph>(state_node(self), state_node(comparison_state)));
}

bool is_descendent(nb::handle self, nb::handle candidate_state) {
  // True when the candidate is an ancestor of self. A state compared with itself gives false.
  return is_descendant<StateGraph>(state_node(self), state_node(candidate_state));
}

nb::set get_all_states_between(nb::handle self, nb::handle parent_state) {
  // The walk climbs from self, so self must be the descendant. An unreachable parent_state gives
  // an empty set, and parent_state itself is not included.
  return to_set(nodes_between<StateGraph>(state_node(self), state_node(parent_state)));
}

nb::set get_redundant_ancestors(nb::handle ancestors) {
  std::vector<StateGraph::Node> members;
  // The whole collection is converted first, so one member that is no state raises before the walk
  // starts. For {A, B} where B is a parent of A, the answer is {B}.
  for (nb::handle member : ancestors) members.push_back(state_node(member));
  return to_set(redundant_members<StateGraph>(members));
}

}  // namespace pellar::engine::entities::scanner::py
