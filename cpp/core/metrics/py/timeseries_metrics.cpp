/*
 * Turns Python time-series data into dictionaries of statistics, combining native kernels with
 * calls to pandas, NumPy, SciPy and statsmodels. A profile first offers its raw arguments to a
 * registered handler; only without one does it convert them with `to_series`, answer empty input
 * and compute. Profiles of one series share `series_profile` for that sequence, while those that
 * compare several series spell it out themselves. Conversion happens before the guarded section,
 * so an unsupported input type raises to the caller, whereas a failing statistic ends as a logged
 * failure record, except in the residual diagnostics, where it raises too.
 */
#include "core/metrics/py/timeseries_metrics.hpp"

#include <nanobind/ndarray.h>
#include "common/py/container_casters.hpp"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/quiet_warnings.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "core/metrics/timeseries_inputs.hpp"
#include "core/metrics/timeseries_kernels.hpp"
#include "core/metrics/timeseries_records.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle numpy() { return common::py::cached_module("numpy"); }

// The handler registered for the profile and the exact type of `dataset` (the first of
// `values`), called with the profile's parameters by name and the further named arguments.
std::optional<nb::object> handled(TimeseriesProfile profile, std::initializer_list<nb::handle> values,
                                  nb::handle kwargs) {
  const ProfileSignature& signature = profile_signature(profile);
  nb::object lookup = family_module(MetricFamilyId::kTimeseries).attr("get_proxy_metric_handler");
  // The lookup sees the concrete class of the raw first value, before any conversion, so a list
  // and a frame can lead to different handlers.
  nb::object handler = lookup(signature.name, values.begin()->type());
  if (handler.is_none()) return std::nullopt;
  nb::dict parameters;
  // Values and names are paired by position, so each profile must list its values in the order of
  // `signature.parameters`. The smaller size bounds the loop if the two lengths differ.
  const std::size_t given = std::min(values.size(), signature.parameters.size());
  for (std::size_t i = 0; i < given; ++i) parameters[signature.parameters[i]] = values.begin()[i];
  // Merging the named arguments last means that one repeating a parameter name replaces the value
  // set above, instead of causing a duplicate-keyword error in the call.
  parameters.attr("update")(kwargs);
  return handler(**parameters);
}

// The cast below accepts only a one-dimensional C-contiguous buffer, and a column of a wider frame
// may be strided, hence `ascontiguousarray`. The values are copied into the vector because the
// view points into `array`, which is released on return.
std::vector<double> doubles_of(nb::handle series) {
  nb::object array = numpy().attr("ascontiguousarray")(series.attr("to_numpy")("dtype"_a = "float64"));
  auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(array);
  return std::vector<double>(view.data(), view.data() + view.shape(0));
}

// Goes through Python's own float conversion, so NumPy scalars and other objects with `__float__`
// become plain floats. `PyNumber_Float` returns a new reference, which `steal` takes over without
// another increment; a null result means a Python error is set and is rethrown.
nb::object float_of(nb::handle value) {
  PyObject* result = PyNumber_Float(value.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// `tolist` yields native Python numbers, where building a list straight from the array would leave
// NumPy scalars in the record.
nb::list list_of(nb::handle values) { return nb::list(numpy().attr("asarray")(values).attr("tolist")()); }

// A profile's fixed record, the error's text in its error entry.
nb::dict record_of(std::span<const RecordEntry> entries, nb::handle error = nb::handle()) {
  // The dictionary and its lists are built anew for each call, so a caller may change a returned
  // record without affecting later ones.
  nb::dict out;
  for (const RecordEntry& entry : entries) {
    switch (entry.slot) {
      case RecordSlot::kNone:
        out[entry.key] = nb::none();
        break;
      case RecordSlot::kEmptyList:
        out[entry.key] = nb::list();
        break;
      case RecordSlot::kZero:
        out[entry.key] = nb::int_(0);
        break;
      case RecordSlot::kText:
        out[entry.key] = nb::str(entry.text);
        break;
      case RecordSlot::kError:
        // The default `error` is a null handle, so a record containing this slot must be built
        // with an error text, as `refused` and `guarded` do; `empty_record` passes none.
        out[entry.key] = error;
        break;
    }
  }
  return out;
}

nb::dict empty_record(TimeseriesProfile profile) { return record_of(profile_records(profile).empty); }

// The shape of a series whose values read as numbers; nothing for other values, which the
// profile's statistics refuse in their own words.
std::optional<SeriesShape> numeric_shape(nb::handle series) {
  try {
    return shape_of(doubles_of(series));
  } catch (nb::python_error& error) {
    // Only subclasses of `Exception` count as unreadable values. KeyboardInterrupt and SystemExit
    // derive from BaseException directly and are rethrown.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (nb::cast_error&) {
  }
  return std::nullopt;
}

// A parameter given as a whole number (not a truth value); nothing for any other value,
// which the statistic taking it judges itself.
std::optional<std::int64_t> whole_number(nb::handle value) {
  // The bool test comes first because Python's bool is a subclass of int and would pass the index
  // check, turning True into 1.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) return std::nullopt;
  // With a null exception argument, an integer too large for Py_ssize_t is clamped to the nearest
  // limit instead of raising, so 10**30 becomes the largest Py_ssize_t.
  const Py_ssize_t number = PyNumber_AsSsize_t(value.ptr(), nullptr);
  // -1 is both a legitimate value and the error signal, so only a pending Python error marks a
  // failure. It must be cleared, or it would surface in a later, unrelated call.
  if (number == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return number;
}

// A series the profile's statistics cannot judge: its error line, the prefix and the
// sentence that says what the series lacks, and its failure record with that sentence.
nb::object refused(TimeseriesProfile profile, const std::string& sentence) {
  const ProfileRecords& records = profile_records(profile);
  nb::str text(sentence.c_str(), sentence.size());
  nb::object root = common::py::cached_module("logging").attr("getLogger")();
  // There is no `exc_info` here, unlike in `guarded`: the shortfall was found by inspecting the
  // shape, so no exception exists to take a traceback from.
  root.attr("error")(nb::str(records.error_prefix) + text);
  return record_of(records.failure, text);
}

// The guarded section of a profile: an ordinary error is logged on the root logger at
// ERROR with its traceback, after the profile's prefix, and gives its failure record.
template <typename Body>
nb::object guarded(TimeseriesProfile profile, Body&& body) {
  nb::object exception;
  try {
    return body();
  } catch (nb::python_error& error) {
    // `python_error` must be caught before `std::exception`, its base, so that the Python
    // exception keeps its type and interruptions can be told apart and rethrown.
    if (!error.matches(PyExc_Exception)) throw;
    exception = common::py::exception_value(error);
  } catch (std::exception&) {
    // Native failures, such as a failed `nb::cast` in a body, are given a Python exception object
    // too, so the logging below treats both kinds alike.
    exception = common::py::exception_to_python(std::current_exception());
  }
  const ProfileRecords& records = profile_records(profile);
  nb::str text(exception);
  nb::object root = common::py::cached_module("logging").attr("getLogger")();
  // The exception is passed explicitly because its catch block has already ended. The same text
  // goes into the log line and the failure record.
  root.attr("error")(nb::str(records.error_prefix) + text, "exc_info"_a = exception);
  return record_of(records.failure, text);
}

// A profile of one series: the answer of a handler registered for it, else the empty
// record when the series has no value left, else the refusal when `shortfall` says what
// the series lacks for the statistics, else the guarded `body(series)`.
template <typename Shortfall, typename Body>
nb::object series_profile(TimeseriesProfile profile, std::initializer_list<nb::handle> values, nb::handle kwargs,
                          Shortfall&& shortfall, Body&& body) {
  // A handler's answer is returned as it is: the empty check, the shortfall test and the guard do
  // not apply to it, and an error raised by the handler reaches the caller.
  if (auto result = handled(profile, values, kwargs)) return *result;
  // The first value must be the dataset. Converting it outside the guard lets the type error of
  // `to_series` reach the caller instead of becoming a failure record.
  nb::object series = to_series(*values.begin());
  if (nb::len(series) == 0) return empty_record(profile);
  // Values that do not read as numbers skip the shortfall test and go on to the body, whose own
  // error then fills the failure record.
  if (const std::optional<SeriesShape> shape = numeric_shape(series)) {
    if (const std::optional<std::string> sentence = shortfall(*shape)) return refused(profile, *sentence);
  }
  return guarded(profile, [&]() -> nb::object { return body(series); });
}

// No statistic of the profile needs more of the series than a value.
std::optional<std::string> no_shortfall(const SeriesShape&) { return std::nullopt; }

// The decomposition's need of two full periods, when the period is a whole number.
auto decomposition_needs(nb::handle period) {
  // The lambda holds a borrowed handle, not a reference of its own, so it must not outlive the
  // profile call that owns `period`. A period that is not a whole number reports no shortfall and
  // is left to STL.
  return [period](const SeriesShape& shape) -> std::optional<std::string> {
    const std::optional<std::int64_t> whole = whole_number(period);
    return whole ? decomposition_shortfall(shape, *whole) : std::nullopt;
  };
}

// Population variance, as NumPy computes it.
double population_variance(nb::handle values) {
  // Divides by n, unlike the pandas `var` used in the distribution profile, which divides by n -
  // 1: for 1 and 3 this gives 1.0 and pandas gives 2.0.
  return nb::cast<double>(float_of(numpy().attr("var")(numpy().attr("asarray")(values))));
}

// The share of the variance carried by the seasonal component; the integer 0 when the
// series has no positive variance.
nb::object seasonal_share(nb::handle seasonal, nb::handle series) {
  const double seasonal_var = population_variance(seasonal);
  const double total_var = population_variance(series);
  // The negated comparison also catches a NaN variance, which `total_var <= 0.0` would let through
  // to the division. For example, variances 2.0 and 8.0 give 0.25, and a constant series gives 0.
  if (!(total_var > 0.0)) return nb::int_(0);
  return nb::float_(seasonal_var / total_var);
}

// The period is handed over unconverted, so an unsuitable one raises inside STL; both callers run
// this in a guarded body.
nb::object stl_fit(nb::handle series, nb::handle period) {
  nb::object stl = common::py::cached_module("statsmodels.tsa.seasonal").attr("STL");
  return stl(series, "period"_a = period).attr("fit")();
}

// Using Python's subtraction keeps the pandas rules: two series are aligned by index label, not by
// position, and a label present on one side only gives NaN.
nb::object subtract(nb::handle left, nb::handle right) {
  return common::py::cached_module("operator").attr("sub")(left, right);
}

// The argument order matters: actual values first, then the residuals, which the callers have
// already computed as predictions minus actual.
nb::object wmape(nb::handle actual, nb::handle residuals) {
  std::vector<double> a = doubles_of(actual);
  std::vector<double> r = doubles_of(residuals);
  return nb::float_(weighted_mape(a, r));
}

// The result is read by index: 0 is the test statistic and 1 the p-value. `autolag="AIC"` lets the
// test choose its lag count by the Akaike criterion.
nb::object adf_results(nb::handle series) {
  nb::handle stattools = common::py::cached_module("statsmodels.tsa.stattools");
  return stattools.attr("adfuller")(series, "autolag"_a = "AIC", "result_object"_a = false);
}

// A correlogram of statsmodels (a float64 array) as doubles.
std::vector<double> correlogram(nb::handle values) {
  // Here the input is already an array without the `to_numpy` method that `doubles_of` relies on,
  // so dtype and contiguity are settled in one step.
  nb::object array = numpy().attr("ascontiguousarray")(values, "dtype"_a = "float64");
  auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(array);
  return std::vector<double>(view.data(), view.data() + view.shape(0));
}

}  // namespace

// Gives each profile the same starting point. A tuple or a scalar matches no branch and raises a
// type error naming its type.
nb::object to_series(nb::handle data) {
  nb::object series;
  if (PyList_Check(data.ptr()) || is_instance(data, numpy().attr("ndarray"))) {
    series = pandas().attr("Series")(data);
  } else if (is_instance(data, pandas().attr("DataFrame"))) {
    nb::object all = nb::slice(nb::none(), nb::none(), nb::none());
    // Equivalent to `iloc[:, 0]`: the column is chosen by position, so its name does not matter,
    // and further columns are ignored.
    series = data.attr("iloc")[nb::make_tuple(all, 0)];
  } else if (is_instance(data, pandas().attr("Series"))) {
    series = nb::borrow(data);
  } else {
    std::string type_text = nb::str(data.type()).c_str();
    throw nb::type_error(
        ("Unsupported data type: " + type_text + ". Supported types are list, numpy.ndarray, and pandas.Series.")
            .c_str());
  }
  // `dropna` returns a new series, so the caller's data is untouched, and it keeps the original
  // index labels: [5, NaN, 90] becomes two values labelled 0 and 2. `value_consistency_profile`
  // depends on this to report labels.
  return series.attr("dropna")();
}

// The three components come from one fit and have one entry per value left after `dropna`, so they
// can be shorter than the dataset given.
nb::object stl_decomposition_profile(nb::handle dataset, nb::handle period, nb::handle date_col, nb::kwargs kwargs) {
  auto body = [&](nb::handle series) -> nb::object {
    nb::object fitted = stl_fit(series, period);
    nb::dict out;
    out["trend"] = list_of(fitted.attr("trend"));
    out["seasonal"] = list_of(fitted.attr("seasonal"));
    out["residual"] = list_of(fitted.attr("resid"));
    out["seasonality_ratio"] = seasonal_share(fitted.attr("seasonal"), series);
    return out;
  };
  return series_profile(TimeseriesProfile::kStlDecomposition, {dataset, period, date_col}, kwargs,
                        decomposition_needs(period), body);
}

nb::object acf_pacf_analysis_profile(nb::handle dataset, nb::handle nlags, nb::handle threshold, nb::handle date_col,
                                     nb::kwargs kwargs) {
  auto body = [&](nb::handle series) -> nb::object {
    nb::handle stattools = common::py::cached_module("statsmodels.tsa.stattools");
    const std::vector<double> acf_values = correlogram(stattools.attr("acf")(series, "nlags"_a = nlags));
    const std::vector<double> pacf_values = correlogram(stattools.attr("pacf")(series, "nlags"_a = nlags));
    // Converting the threshold inside the body means that one which is not a number yields the
    // failure record instead of an exception.
    const double limit = nb::cast<double>(float_of(threshold));
    // The peaks are lag indices into the correlogram, not correlation values.
    const std::vector<std::size_t> acf_peaks = lags_above(acf_values, limit);
    const std::vector<std::size_t> pacf_peaks = lags_above(pacf_values, limit);
    nb::dict out;
    out["acf_values"] = nb::cast(acf_values);
    out["pacf_values"] = nb::cast(pacf_values);
    out["acf_peaks"] = nb::cast(acf_peaks);
    out["pacf_peaks"] = nb::cast(pacf_peaks);
    out["num_of_acf_peaks"] = acf_peaks.size();
    out["num_of_pacf_peaks"] = pacf_peaks.size();
    return out;
  };
  auto needs = [&](const SeriesShape& shape) -> std::optional<std::string> {
    const std::optional<std::int64_t> lags = whole_number(nlags);
    // A lag count that is not a whole number is passed as -1, since the shortfall test takes a
    // plain integer.
    return correlogram_shortfall(shape, lags ? *lags : -1);
  };
  return series_profile(TimeseriesProfile::kAcfPacf, {dataset, nlags, threshold, date_col}, kwargs, needs, body);
}

nb::object statistical_distribution_profile(nb::handle dataset, nb::handle date_col, nb::kwargs kwargs) {
  auto body = [&](nb::handle series) -> nb::object {
    nb::dict out;
    out["mean"] = float_of(series.attr("mean")());
    // The pandas variance divides by n - 1, so a series with a single value has a NaN variance
    // here.
    out["variance"] = float_of(series.attr("var")());
    out["skew"] = nb::float_(sample_skewness(doubles_of(series)));
    return out;
  };
  return series_profile(TimeseriesProfile::kDistribution, {dataset, date_col}, kwargs, no_shortfall, body);
}

// The two tests have opposite null hypotheses: ADF assumes a unit root and KPSS assumes
// stationarity, so a small p-value speaks for stationarity in the first and against it in the
// second.
nb::object stationarity_checks_profile(nb::handle dataset, nb::handle date_col, nb::kwargs kwargs) {
  auto body = [&](nb::handle series) -> nb::object {
    nb::object adf = adf_results(series);
    nb::handle stattools = common::py::cached_module("statsmodels.tsa.stattools");
    nb::object kpss;
    {
      // The block limits the filter to the KPSS call, and `kpss` is declared outside it so that
      // the result survives.
      const common::py::QuietWarnings quiet(
          common::py::cached_module("statsmodels.tools.sm_exceptions").attr("InterpolationWarning"),
          common::py::kKpssTableEnd);
      kpss = stattools.attr("kpss")(series, "regression"_a = "c", "result_object"_a = false);
    }
    nb::dict out;
    out["adf_stat"] = float_of(adf[0]);
    out["adf_pvalue"] = float_of(adf[1]);
    out["kpss_stat"] = float_of(kpss[0]);
    out["kpss_pvalue"] = float_of(kpss[1]);
    return out;
  };
  return series_profile(TimeseriesProfile::kStationarity, {dataset, date_col}, kwargs, stationarity_shortfall, body);
}

nb::object value_consistency_profile(nb::handle dataset, nb::handle date_col, nb::handle method, nb::handle z_threshold,
                                     nb::kwargs kwargs) {
  auto body = [&](nb::handle series) -> nb::object {
    // These answers have an empty outlier list and a message but no `num_of_outliers` key, so a
    // reader of the record must not assume that key is present.
    auto message = [](nb::object text) {
      nb::dict out;
      out["outliers"] = nb::list();
      out["message"] = text;
      return nb::object(out);
    };
    // The method name is matched without regard to case. A value without a `lower` method raises
    // here, within the guard, and gives the failure record.
    std::string lowered = nb::cast<std::string>(method.attr("lower")());
    std::vector<std::size_t> positions;
    if (lowered == "zscore") {
      // The threshold is converted only in this branch, so an unsuitable one does not disturb the
      // "iqr" method.
      const double limit = nb::cast<double>(float_of(z_threshold));
      std::vector<double> values = doubles_of(series);
      ZscoreOutliers found = zscore_outliers(values, limit);
      if (found.zero_spread) return message(nb::str("No variability in data"));
      positions = std::move(found.positions);
    } else if (lowered == "iqr") {
      positions = iqr_outliers(doubles_of(series));
    } else {
      return message(nb::str("Invalid method specified: ") + nb::str(method));
    }
    std::vector<std::int64_t> take(positions.begin(), positions.end());
    // Positions count within the cleaned series, while callers need the index labels of their
    // data. If [5, NaN, 90] had its last value flagged, position 1 would map to label 2.
    nb::list labels(series.attr("index").attr("take")(nb::cast(take)).attr("tolist")());
    nb::dict out;
    out["num_of_outliers"] = nb::len(labels);
    out["outliers"] = labels;
    return out;
  };
  return series_profile(TimeseriesProfile::kValueConsistency, {dataset, date_col, method, z_threshold}, kwargs,
                        no_shortfall, body);
}

nb::object statistical_drift_profile(nb::handle dataset, nb::handle comparison_dataset, nb::handle date_col,
                                     nb::kwargs kwargs) {
  if (auto result = handled(TimeseriesProfile::kStatisticalDrift, {dataset, comparison_dataset, date_col}, kwargs)) {
    return *result;
  }
  nb::object old_series = to_series(dataset);
  nb::object new_series = to_series(comparison_dataset);
  // One empty side is enough for the empty record, as neither test can compare a sample with
  // nothing.
  if (nb::len(old_series) == 0 || nb::len(new_series) == 0) return empty_record(TimeseriesProfile::kStatisticalDrift);
  const std::optional<SeriesShape> old_shape = numeric_shape(old_series);
  const std::optional<SeriesShape> new_shape = numeric_shape(new_series);
  // The shortfall is judged only when both sides read as numbers; otherwise the tests themselves
  // raise within the guard.
  if (old_shape && new_shape) {
    if (const std::optional<std::string> sentence = drift_shortfall(*old_shape, *new_shape)) {
      return refused(TimeseriesProfile::kStatisticalDrift, *sentence);
    }
  }
  // A side of one repeated value has its variance exactly: SciPy's caution about the
  // precision of nearly equal values does not apply.
  const bool exact_spread = (old_shape && old_shape->constant) || (new_shape && new_shape->constant);
  return guarded(TimeseriesProfile::kStatisticalDrift, [&]() -> nb::object {
    nb::handle stats = common::py::cached_module("scipy.stats");
    nb::object ks;
    {
      // SciPy's switch to the asymptotic p-value where the exact one does not converge.
      const common::py::QuietWarnings quiet(PyExc_RuntimeWarning, common::py::kKsMethodSwitch);
      ks = stats.attr("ks_2samp")(old_series, new_series);
    }
    nb::object welch;
    {
      // The filter is optional so that the precision warning still appears when neither side is
      // known to be constant.
      std::optional<common::py::QuietWarnings> quiet;
      if (exact_spread) quiet.emplace(PyExc_RuntimeWarning, common::py::kMomentPrecisionLoss);
      // `equal_var=False` selects Welch's test, which does not pool the two variances.
      welch = stats.attr("ttest_ind")(old_series, new_series, "equal_var"_a = false);
    }
    nb::dict out;
    out["ks_stat"] = float_of(ks.attr("statistic"));
    out["ks_pvalue"] = float_of(ks.attr("pvalue"));
    out["t_stat"] = float_of(welch.attr("statistic"));
    out["t_pvalue"] = float_of(welch.attr("pvalue"));
    return out;
  });
}

nb::object residual_diagnostics_profile(nb::handle dataset, nb::handle predictions, nb::handle date_col,
                                        nb::handle lags, nb::kwargs kwargs) {
  if (auto result = handled(TimeseriesProfile::kResidualDiagnostics, {dataset, predictions, date_col, lags}, kwargs)) {
    return *result;
  }
  nb::object actual = to_series(dataset);
  nb::object residuals = subtract(to_series(predictions), actual);
  if (nb::len(residuals) == 0 || nb::len(actual) == 0) return empty_record(TimeseriesProfile::kResidualDiagnostics);
  if (const std::optional<SeriesShape> shape = numeric_shape(residuals)) {
    if (const std::optional<std::string> sentence = residual_shortfall(*shape, whole_number(lags))) {
      // Unlike the other profiles, a shortfall here raises a ValueError and does not go through
      // `refused`, so nothing is logged and no failure record is returned.
      throw nb::value_error(sentence->c_str());
    }
  }
  // Every failure of the diagnostics reaches the caller as it was raised.
  nb::handle stats = common::py::cached_module("scipy.stats");
  nb::handle diagnostic = common::py::cached_module("statsmodels.stats.diagnostic");
  nb::dict out;
  out["shapiro_pvalue"] = float_of(stats.attr("shapiro")(residuals).attr("pvalue"));
  // A one-element list makes the Ljung-Box test report only the requested lag. A bare integer 10
  // would give rows for lags 1 to 10, and `iloc[0]` below would read lag 1 instead of lag 10.
  nb::list lag_list;
  lag_list.append(lags);
  nb::object ljungbox = diagnostic.attr("acorr_ljungbox")(residuals, "lags"_a = lag_list);
  out["ljungbox_pvalue"] = float_of(ljungbox["lb_pvalue"].attr("iloc")[0]);
  out["adf_pvalue"] = float_of(adf_results(residuals)[1]);
  out["wMAPE"] = wmape(actual, residuals);
  return out;
}

// Compares the wMAPE on the training data with that on the comparison data, leaving the judgement
// of the gap to the caller.
nb::object model_overfitting_check_profile(nb::handle dataset, nb::handle predictions, nb::handle comparison_dataset,
                                           nb::handle comparison_dataset_predictions, nb::handle date_col,
                                           nb::kwargs kwargs) {
  if (auto result =
          handled(TimeseriesProfile::kOverfitting,
                  {dataset, predictions, comparison_dataset, comparison_dataset_predictions, date_col}, kwargs)) {
    return *result;
  }
  nb::object train_orig = to_series(dataset);
  nb::object test_orig = to_series(comparison_dataset);
  // These conversions and subtractions run before the guard, so their errors raise, while failures
  // in `wmape` become the failure record.
  nb::object train_res = subtract(to_series(predictions), train_orig);
  nb::object test_res = subtract(to_series(comparison_dataset_predictions), test_orig);
  if (nb::len(train_res) == 0 || nb::len(test_res) == 0 || nb::len(train_orig) == 0 || nb::len(test_orig) == 0) {
    return empty_record(TimeseriesProfile::kOverfitting);
  }
  return guarded(TimeseriesProfile::kOverfitting, [&]() -> nb::object {
    nb::dict out;
    out["wMAPE_train"] = wmape(train_orig, train_res);
    out["wMAPE_test"] = wmape(test_orig, test_res);
    return out;
  });
}

// Reports the same ratio as `seasonality_ratio` in `stl_decomposition_profile`, under the key
// `stvr` and without the component lists.
nb::object seasonality_strength_check_profile(nb::handle dataset, nb::handle date_col, nb::handle period,
                                              nb::kwargs kwargs) {
  auto body = [&](nb::handle series) -> nb::object {
    nb::object fitted = stl_fit(series, period);
    nb::dict out;
    out["stvr"] = seasonal_share(fitted.attr("seasonal"), series);
    return out;
  };
  return series_profile(TimeseriesProfile::kSeasonalityStrength, {dataset, date_col, period}, kwargs,
                        decomposition_needs(period), body);
}

}  // namespace pellar::core::metrics::py
