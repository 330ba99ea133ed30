/*
 * Judges what pandas columns hold, finds names and cells a dataset cannot use, and divides rows
 * into training, validation and testing. Kinds are guessed in two stages: facts that need Python
 * objects are gathered one column at a time, then columns readable in place are counted in
 * parallel without the interpreter lock. Problems with names and cells come back as message texts,
 * empty when there is nothing to refuse, so the caller decides how to raise them. A split is a
 * dialogue with a SplitPlan, which asks for one draw at a time and needs its result before the
 * next.
 */
#include "core/datasets/py/table_utils.hpp"
#include "common/py/checked_objects.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_cells.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/arrow_columns.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/label_numbers.hpp"
#include "core/datasets/guessed_kinds.hpp"
#include "core/datasets/kind_lists.hpp"
#include "core/datasets/split_plan.hpp"
#include "common/value_text.hpp"

namespace pellar::core::datasets::py {

using common::append_float_text;
using common::round_to_two_decimals;

using namespace nb::literals;

namespace {

// Only these six exact names match. int8, the unsigned integers and bool are not in the list, so
// their names do not make column_holds report numbers.
bool is_numeric_type_name(const std::string& name) {
  for (const char* numeric : {"int16", "int32", "int64", "float16", "float32", "float64"}) {
    if (name == numeric) return true;
  }
  return false;
}

// The NumPy generator scikit-learn's check_random_state makes of `seed` (None: NumPy's global
// one; an integer: a new RandomState of it; a RandomState: itself), or nothing for any other seed.
std::optional<nb::object> seed_generator(nb::handle seed) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object random = numpy.attr("random");
  // NumPy's random module itself counts as None, as in scikit-learn. The generator returned is the
  // shared global one, so a draw from it moves the state that other users of NumPy see.
  if (seed.is_none() || seed.is(random)) return random.attr("mtrand").attr("_rand");
  // An integer makes a fresh generator at each call, so every draw of one split starts from the
  // same state. A RandomState passed in is used itself and moves on from draw to draw.
  if (PyLong_Check(seed.ptr()) || nb::isinstance(seed, numpy.attr("integer"))) return random.attr("RandomState")(seed);
  if (nb::isinstance(seed, random.attr("RandomState"))) return nb::borrow(seed);
  return std::nullopt;
}

// Copies the values, because the view is valid only while `owner` lives and that ends with this
// function.
std::vector<std::int64_t> int64_values(nb::handle array) {
  nb::object owner;
  std::span<const std::int64_t> values = positions_view(array, owner);
  return {values.begin(), values.end()};
}

// What scikit-learn's train_test_split(items, test_size=share, random_state=seed) answers
// for one draw of a split. A float share in (0, 1) that leaves rows on both sides is one
// permutation of the draw's places from the seed's generator, taken without importing
// scikit-learn (which costs seconds on the first call); scikit-learn answers (or refuses)
// any other share.
ShuffledParts draw_split(const SplitDraw& draw, nb::handle test_share, nb::handle seed) {
  const auto items = static_cast<std::int64_t>(draw.items.size());
  // When the plan asks for the caller's test share, the caller's own object is used: scikit-learn
  // reads an integer as a number of rows and a float as a fraction, a difference lost in a double.
  nb::object share = draw.test_share ? nb::borrow(test_share) : nb::object(nb::float_(draw.share));
  const std::optional<std::int64_t> tested = shuffled_test_count(items, draw.share, PyFloat_Check(share.ptr()));
  if (tested) {
    // The permutation is drawn only once both the count and the generator are settled. Taking it
    // earlier would advance a shared generator even when scikit-learn then makes the draw itself.
    if (const std::optional<nb::object> generator = seed_generator(seed)) {
      return shuffled_parts(draw.items, int64_values(generator->attr("permutation")(items)), *tested);
    }
  }
  nb::object split = common::py::cached_module("sklearn.model_selection").attr("train_test_split");
  nb::list parts = nb::list(split(int64_numpy(draw.items), "test_size"_a = share, "random_state"_a = seed));
  // For one input train_test_split returns the training items first and the test items second, the
  // order ShuffledParts takes them in.
  return {int64_values(parts[0]), int64_values(parts[1])};
}

// The distinct values of an object column are looked up by hash: a value without one is
// refused as pandas refuses it.
void check_hashable(nb::handle column) {
  if (!numpy_kind_in(column.attr("dtype"), "O")) return;
  nb::list values = nb::list(column.attr("to_numpy")().attr("tolist")());
  for (nb::handle value : values) {
    // A hash of -1 means that Python has already set an exception, and python_error picks it up,
    // so the caller sees the original TypeError with its own text.
    if (PyObject_Hash(value.ptr()) == -1) throw nb::python_error();
  }
}

std::string tuple_label_message(nb::handle label) {
  return "Column names must be single labels, not tuples: " + nb::cast<std::string>(nb::repr(label)) +
         ". Join the levels of a MultiIndex into one name per column first (for example "
         "df.columns = ['_'.join(map(str, c)) for c in df.columns]).";
}

}  // namespace

// Reduces a dtype to the name the numeric check understands: pandas' "Int64" becomes "int64" and
// its string type becomes "object". An extension type that is neither, such as "category", keeps
// its own name.
std::string plain_dtype_name(nb::handle dtype) {
  // pandas' nullable integers, floats and truth values keep the NumPy type of their values;
  // its text type holds what an object column holds.
  nb::handle extensions = common::py::cached_module("pandas").attr("api").attr("extensions");
  if (nb::isinstance(dtype, extensions.attr("ExtensionDtype"))) {
    if (nb::hasattr(dtype, "numpy_dtype")) return nb::cast<std::string>(common::py::to_str(dtype.attr("numpy_dtype")));
    if (nb::isinstance(dtype, common::py::cached_module("pandas").attr("StringDtype"))) return "object";
  }
  return nb::cast<std::string>(common::py::to_str(dtype));
}

nb::object text_and_category_columns(nb::handle frame) {
  return frame.attr("select_dtypes")(nb::arg("include") = nb::make_tuple("object", "string", "category"));
}

// Most columns are settled by their dtype. An object column's dtype does not tell that it holds
// Decimal values, so that test comes last and looks at the column itself.
ColumnHolds column_holds(nb::handle column) {
  if (holds_datetime_values(column)) return ColumnHolds::kDates;
  if (is_numeric_type_name(plain_dtype_name(column.attr("dtype")))) return ColumnHolds::kNumbers;
  // Decimal values hold numbers, which the number reader reads.
  return decimal_numbers(column) ? ColumnHolds::kNumbers : ColumnHolds::kOther;
}

std::vector<GuessedKind> guessed_kinds(nb::handle frame) {
  return guessed_kinds(frame_columns(frame), static_cast<std::int64_t>(nb::len(frame)));
}

// Returns one kind per column, in the order of the columns. `holds`, `facts`, `native` and
// `owners` share one index, which ties the two stages together.
std::vector<GuessedKind> guessed_kinds(const std::vector<nb::object>& columns, std::int64_t rows) {
  const auto count = static_cast<std::int64_t>(columns.size());
  // Without rows there are no values to judge. A frame that has no columns either passes and gives
  // an empty list.
  if (rows == 0 && count > 0) throw common::InvalidArgument("Cannot guess the kinds of columns of data without rows.");
  std::vector<ColumnHolds> holds(static_cast<std::size_t>(count));
  std::vector<NumberFacts> facts(static_cast<std::size_t>(count));
  // The columns read in place are counted natively afterwards, side by side.
  std::vector<std::optional<TableColumn>> native(static_cast<std::size_t>(count));
  // The owners are declared outside the loop because the native views must stay valid until the
  // parallel count further down has finished.
  std::vector<nb::object> owners(static_cast<std::size_t>(count));
  for (std::int64_t position = 0; position < count; ++position) {
    const auto i = static_cast<std::size_t>(position);
    const nb::object& column = columns[i];
    holds[i] = column_holds(column);
    if (holds[i] == ColumnHolds::kNumbers) {
      native[i] = number_column(column, owners[i]);
      if (!native[i]) {
        // Numbers the table does not read in place are counted through pandas.
        nb::object present = column.attr("dropna")();
        facts[i].present = static_cast<std::int64_t>(nb::len(present));
        facts[i].distinct = nb::cast<std::int64_t>(present.attr("nunique")());
        // Whole means that rounding changes nothing: 1.0 and 2.0 are whole, 1.5 is not. Missing
        // values were dropped before, since NaN never equals its rounded self and would make the
        // column look fractional.
        facts[i].whole = common::py::truth(present.attr("eq")(present.attr("round")()).attr("all")());
      }
    } else if (holds[i] == ColumnHolds::kOther) {
      // A column that is neither dates nor numbers is checked before it is judged, so an
      // unhashable value raises here instead of leading to a guess.
      check_hashable(column);
    }
  }
  {
    nb::gil_scoped_release release;
    // The block size is 1, so columns of very different cost can be spread over the threads. Each
    // step writes only its own entry of `facts`, which needs no locking.
    common::parallel_blocks(native.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (native[i]) facts[i] = number_facts(*native[i]);
      }
    });
  }
  std::vector<GuessedKind> kinds;
  kinds.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < holds.size(); ++i) kinds.push_back(guessed_kind(holds[i], facts[i]));
  return kinds;
}

// Reduces the column to two figures and lets the shared rule decide. The values a, a, b have the
// counts 2 and 1, so `present` is 3 and `singletons` is 1. Missing values enter neither figure.
bool names_segments(nb::handle column) {
  nb::object counts;
  try {
    counts = column.attr("value_counts")("dropna"_a = true);
  } catch (nb::python_error& error) {
    // Values that cannot be hashed are kept as they are: their levels are found elsewhere.
    if (!error.matches(PyExc_TypeError)) throw;
    return true;
  }
  nb::object values = common::py::cached_module("numpy").attr("asarray")(counts, "dtype"_a = "int64");
  LevelFacts facts;
  facts.present = nb::cast<std::int64_t>(values.attr("sum")());
  facts.singletons = nb::cast<std::int64_t>(values.attr("__eq__")(1).attr("sum")());
  return datasets::names_segments(facts);
}

// Answers as names_segments does, but also logs a warning with the column's name when the answer
// is no, so each call on a refused column adds a message.
bool segment_feature(nb::handle column, nb::handle name, nb::handle log) {
  if (names_segments(column)) return true;
  log.attr("warning")(no_segments_message(common::py::utf8_of(nb::repr(name))));
  return false;
}

std::vector<std::int64_t> categorical_positions(nb::handle frame) {
  return categorical_positions(frame_columns(frame), static_cast<std::int64_t>(nb::len(frame)));
}

// Positions are returned instead of labels, so columns that share a label stay distinct. The kinds
// continuous, categorical and date give the positions 1 and 2.
std::vector<std::int64_t> categorical_positions(const std::vector<nb::object>& columns, std::int64_t rows) {
  std::vector<std::int64_t> positions;
  const std::vector<GuessedKind> kinds = guessed_kinds(columns, rows);
  for (std::size_t position = 0; position < kinds.size(); ++position) {
    // Two kinds only: a date is no number to cut, so it is among the categorical columns.
    if (kinds[position] != GuessedKind::kContinuous) positions.push_back(static_cast<std::int64_t>(position));
  }
  return positions;
}

std::string unusable_columns_message(nb::handle columns) {
  // Emptiness is checked first, because the MultiIndex branch below takes the first label as its
  // example and would fail without one.
  if (nb::len(columns) == 0) {
    return "The dataframe has no columns: a dataset needs at least a target column and one feature column.";
  }
  if (nb::isinstance(columns, common::py::cached_module("pandas").attr("MultiIndex"))) {
    return tuple_label_message(columns[nb::int_(0)]);
  }
  return unusable_names_message(columns);
}

namespace {

// What a cell no dataset can read holds, as the refusal names it ("lists"), or an empty
// text for a cell that reads: a value that cannot be hashed cannot be counted or compared.
std::string unhashable_kind(PyObject* cell) {
  // These common types are known to be hashable, so most cells end here without a hash being
  // computed. The exact checks leave subclasses to the real test, since a subclass may change how
  // it is hashed.
  if (cell == Py_None || PyUnicode_CheckExact(cell) || PyLong_CheckExact(cell) || PyFloat_CheckExact(cell) ||
      PyBool_Check(cell))
    return {};
  if (PyObject_Hash(cell) != -1) return {};
  // Only a TypeError says "not hashable"; any other error comes from the value's own code and is
  // passed on.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
  // The pending exception must be cleared before more Python calls are made below.
  PyErr_Clear();
  if (PyList_Check(cell)) return "lists";
  if (PyDict_Check(cell)) return "dicts";
  if (PyAnySet_Check(cell)) return "sets";
  if (nb::isinstance(nb::handle(cell), common::py::cached_module("numpy").attr("ndarray"))) return "arrays";
  // Containers that are unhashable through their contents end here as well: a tuple that holds a
  // list is reported by the type name tuple.
  return "values of type " + common::py::printable_utf8(nb::handle(cell).type().attr("__name__"));
}

std::string shown(nb::handle value) { return common::py::printable_utf8(nb::repr(value)); }

}  // namespace

// Reports only the first problem: the column names are checked before any cell, then the columns
// from left to right. Data without a `columns` attribute gives an empty text.
std::string unreadable_cells_message(nb::handle frame) {
  if (!nb::hasattr(frame, "columns")) return {};
  nb::object columns = frame.attr("columns");
  for (nb::handle name : columns) {
    if (PyUnicode_Check(name.ptr()) && common::py::holds_lone_surrogate(name.ptr())) {
      return "The column name " + shown(name) +
             " holds a lone surrogate, which cannot be written as UTF-8 text: rename the column before building "
             "the dataset.";
    }
  }
  nb::object index = frame.attr("index");
  const nb::list names = common::py::as_list(columns);
  for (std::size_t j = 0; j < names.size(); ++j) {
    // The column is taken by position, because a lookup by a duplicated label would return a frame
    // instead of a series.
    nb::object column = frame.attr(
        "iloc")[common::py::tuple_of(common::py::cached_module("builtins").attr("slice")(nb::none()), nb::int_(j))];
    nb::object dtype = column.attr("dtype");
    // Arrow columns are asked before the dtype filter below, which would pass over most of them.
    if (std::string refusal = arrow_column_refusal(column, names[j]); !refusal.empty()) return refusal;
    const bool strings = nb::isinstance(dtype, common::py::cached_module("pandas").attr("StringDtype"));
    // Only object columns and string columns can hold the cells looked for here; numbers, dates
    // and the like are skipped without being read.
    if (!strings && !numpy_kind_in(dtype, "O")) continue;
    // Arrow's texts are valid UTF-8 and one text a cell: nothing to look for, and reading them
    // as Python texts would copy the column.
    if (strings && nb::cast<std::string>(nb::str(dtype.attr("storage"))) != "python") continue;
    nb::object cells = column.attr("to_numpy")("dtype"_a = nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    std::string message;
    common::py::read_object_cells(cells, [&](std::span<PyObject* const> values) {
      for (std::size_t i = 0; i < values.size() && message.empty(); ++i) {
        PyObject* cell = values[i];
        // The row is named by its index label, as the user knows it. The text is built on demand,
        // so good cells cost no repr.
        const auto where = [&] { return "row " + shown(index[nb::int_(i)]) + ": " + shown(nb::handle(cell)); };
        if (PyUnicode_Check(cell)) {
          if (common::py::holds_lone_surrogate(cell)) {
            message = "The column " + shown(names[j]) + " holds a text with a lone surrogate (" + where() +
                      "), which cannot be written as UTF-8 text: decode the text from its bytes with their own "
                      "encoding, or replace the character, before building the dataset.";
          }
          // A text is always hashable, so the surrogate test is all it needs.
          continue;
        }
        const std::string kind = unhashable_kind(cell);
        if (!kind.empty()) {
          message = "The column " + shown(names[j]) + " holds " + kind + " (the first in " + where() +
                    "), which a dataset can neither count nor compare: give each row one value (a text or a "
                    "number), or leave the column out.";
        }
      }
    });
    if (!message.empty()) return message;
  }
  return {};
}

// Names the first tuple found among the labels. None means that no names were given, which is
// nothing to refuse.
std::string unusable_names_message(nb::handle names) {
  if (names.is_none()) return {};
  for (nb::handle name : names) {
    if (nb::isinstance<nb::tuple>(name)) return tuple_label_message(name);
  }
  return {};
}

// Returns the categorical names and then the continuous ones, as two NumPy arrays. Data that is
// neither a DataFrame nor an array yields no categorical names, so all given names come out as
// continuous.
nb::tuple guess_cont_cat_col(nb::handle data, nb::handle names_col) {
  nb::module_ numpy = common::py::cached_module("numpy");
  nb::object data_frame = common::py::cached_module("pandas").attr("DataFrame");
  nb::list categorical = common::py::new_list();
  if (nb::isinstance(data, data_frame)) {
    nb::object columns = data.attr("columns");
    for (std::int64_t position : categorical_positions(data)) categorical.append(columns[nb::int_(position)]);
  } else if (nb::isinstance(data, numpy.attr("ndarray"))) {
    nb::object shape = data.attr("shape");
    const auto rows = nb::cast<std::int64_t>(shape[nb::int_(0)]);
    const auto count = nb::cast<std::int64_t>(shape[nb::int_(1)]);
    if (rows == 0 && count > 0)
      throw common::InvalidArgument("Cannot guess the kinds of columns of data without rows.");
    // An array has one dtype for all its columns, so a dtype that is not numeric makes every name
    // categorical without a look at the values.
    if (!is_numeric_type_name(nb::cast<std::string>(common::py::to_str(data.attr("dtype"))))) {
      categorical = nb::list(names_col);
    } else {
      // The columns of an array of numbers are judged as a frame's columns of numbers are.
      nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
      nb::object series = common::py::cached_module("pandas").attr("Series");
      for (std::int64_t i = 0; i < count; ++i) {
        nb::object column = series(data[common::py::tuple_of(all_rows, i)]);
        nb::object owner;
        std::optional<TableColumn> native = number_column(column, owner);
        const NumberFacts facts = native ? number_facts(*native) : NumberFacts{};
        if (guessed_kind(ColumnHolds::kNumbers, facts) == GuessedKind::kCategorical) {
          categorical.append(names_col[nb::int_(i)]);
        }
      }
    }
  }
  if (names_col.is_none()) throw common::TypeMismatch("guess_cont_cat_col needs the column names (names_col)");
  // The names may come as any iterable: they are read once.
  const nb::list given = common::py::as_list(names_col);
  LabelNumbers numbers;
  // Both lists are numbered by the same object, so equal labels get equal numbers and the lists
  // can be compared as integers. With the names a, b, c and b categorical, the continuous names
  // are a and c, in their given order.
  const std::vector<std::int64_t> names = numbers.of(given);
  const std::vector<std::int64_t> kinds = numbers.of(categorical);
  // The categorical names once each; every other name is continuous.
  nb::list distinct = picked(categorical, first_of_each_in(kinds, kinds));
  nb::list continuous = picked(given, positions_not_in(names, kinds));
  nb::object array = numpy.attr("array");
  // The text dtype turns labels of other types into text, so a column labelled 1 is returned as
  // "1".
  return common::py::tuple_of(array(distinct, "dtype"_a = "str"), array(continuous, "dtype"_a = "str"));
}

nb::list detect_mixed_types(nb::handle frame_or_series) {
  nb::module_ pandas = common::py::cached_module("pandas");
  nb::object infer = pandas.attr("api").attr("types").attr("infer_dtype");
  // This is a test for the beginning of the name: infer_dtype's "mixed-integer" and
  // "mixed-integer-float" match, while plain "mixed", without the hyphen, does not.
  auto is_mixed = [&](nb::handle values) { return nb::cast<std::string>(infer(values)).rfind("mixed-", 0) == 0; };
  nb::list mixed = common::py::new_list();
  if (nb::isinstance(frame_or_series, pandas.attr("DataFrame"))) {
    for (nb::handle name : frame_or_series.attr("columns")) {
      if (is_mixed(frame_or_series[name])) mixed.append(name);
    }
    return mixed;
  }
  // A series is reported by its name as a text, whereas a frame's columns are reported by their
  // labels unchanged.
  if (is_mixed(frame_or_series)) mixed.append(common::py::to_str(frame_or_series.attr("name")));
  return mixed;
}

// Changes the other lists in place: the new names [a] against [a, b] and [c] leave [b] and [c].
// The names are copied first, so removing entries cannot disturb the iteration even if one of the
// other lists is `new_list` itself.
void ensure_mutual_exclusion(nb::handle new_list, nb::handle other_lists) {
  nb::list names = nb::list(new_list);
  for (nb::handle other : other_lists) {
    for (nb::handle name : names) {
      if (PySequence_Contains(other.ptr(), name.ptr()) == 1) other.attr("remove")(name);
    }
  }
}

// Returns training, validation and testing positions as arrays. Only the validation share at index
// 1 and the test share at index 2 are read, and the test share is also kept as a Python object so
// that draw_split can see its original type.
nb::tuple split_positions(std::int64_t rows, nb::handle splits, nb::handle random_seed) {
  nb::object test_share = splits[nb::int_(2)];
  SplitPlan plan(rows, nb::cast<double>(splits[nb::int_(1)]), nb::cast<double>(test_share));
  for (SplitStep step = plan.step(); step != SplitStep::kDone; step = plan.step()) {
    // The plan reports this case as a step, and it is raised as the exception Python itself gives
    // for such a division.
    if (step == SplitStep::kDividesByZero) {
      PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
      throw nb::python_error();
    }
    ShuffledParts parts = draw_split(plan.draw(), test_share, random_seed);
    // The plan must take this draw's result before it is asked for its next step, since the
    // remaining work depends on the rows just divided.
    plan.take(std::move(parts.training), std::move(parts.testing));
  }
  // Taking the parts moves them out of the plan, which must not be used afterwards.
  SplitParts parts = std::move(plan).parts();
  return common::py::tuple_of(int64_numpy(parts.training), int64_numpy(parts.validation), int64_numpy(parts.testing));
}

// The same split as split_positions, as lists of Python integers. They are row positions, not
// labels of the frame's index.
nb::tuple split_dataset(nb::handle df, nb::handle splits, nb::handle random_seed) {
  nb::tuple parts = split_positions(static_cast<std::int64_t>(nb::len(df)), splits, random_seed);
  return common::py::tuple_of(parts[0].attr("tolist")(), parts[1].attr("tolist")(), parts[2].attr("tolist")());
}

// An interval is labelled by one number where possible: its rounded midpoint with integer bins,
// else its rounded left edge. Other values give their own text.
nb::str str_index(nb::handle index, nb::handle use_int_bins) {
  nb::object interval = common::py::cached_module("pandas").attr("Interval");
  if (!nb::isinstance(index, interval)) return nb::str(object_text(index).c_str());
  nb::object left = index.attr("left");
  nb::object right = index.attr("right");
  nb::module_ builtins = common::py::cached_module("builtins");
  if (common::py::truth(use_int_bins)) {
    if (PyFloat_Check(left.ptr()) && PyFloat_Check(right.ptr())) {
      const double low = PyFloat_AsDouble(left.ptr());
      const double midpoint = low + (PyFloat_AsDouble(right.ptr()) - low) / 2.0;
      // A bin open to infinity on a side (pd.cut's edges at -inf or inf) has no midpoint to
      // round: it is labelled by its own text, "(-inf, 0.0]", one label per bin.
      if (!std::isfinite(midpoint)) return nb::str(object_text(index).c_str());
      // Python's round goes to the even neighbour on a tie: the bin from 1.0 to 4.0 has the
      // midpoint 2.5 and is labelled "2".
      return common::py::to_str(builtins.attr("round")(nb::float_(midpoint)));
    }
    // Edges that are not both floats are left to Python's own arithmetic. The integers 1 and 4
    // give a half width of 1.5, the midpoint 2.5 and again the label "2".
    nb::object half = (right - left) / nb::int_(2);
    return common::py::to_str(builtins.attr("round")(left + half));
  }
  if (PyFloat_Check(left.ptr())) {
    std::string text;
    append_float_text(text, round_to_two_decimals(PyFloat_AsDouble(left.ptr())));
    return nb::str(text.c_str());
  }
  // A left edge that is not a float goes through Python's round to two digits, which leaves an
  // integer such as 7 unchanged.
  return nb::str(object_text(builtins.attr("round")(left, 2)).c_str());
}

// Returns an invalid object, not None, for values it does not handle, so the caller can tell "not
// converted" from a result.
nb::object pd_json_value(nb::handle o) {
  nb::handle pandas = common::py::cached_module("pandas");
  if (nb::isinstance(o, pandas.attr("Timestamp"))) return common::py::to_str(o);
  // NaT is not an instance of Timestamp, so it needs a test of its own. Its class is taken from
  // the NaT object itself.
  if (nb::isinstance(o, nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(pandas.attr("NaT").ptr()))))) {
    return nb::str("NaT");
  }
  return nb::object();
}

}  // namespace pellar::core::datasets::py
