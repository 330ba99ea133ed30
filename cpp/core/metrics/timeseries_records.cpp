/*
 * Keeps the fixed answers and call signatures of the time-series profiles as constant tables. Each
 * record is an array of keys with the kind of value they hold; kRecords and kSignatures gather
 * these per profile, and the two lookups index them by the enum's value. The rows of both tables
 * must therefore stay in the order of TimeseriesProfile. All of it has static storage, so the
 * returned references and the spans inside them stay valid for the whole run.
 */
#include "core/metrics/timeseries_records.hpp"

namespace pellar::core::metrics {
namespace {

using S = RecordSlot;

// Stored under "message" in the decomposition record but under "error" in the others that use it.
constexpr const char* kEmptySeries = "Empty series";

constexpr RecordEntry kStlEmpty[] = {{"trend", S::kEmptyList},
                                     {"seasonal", S::kEmptyList},
                                     {"residual", S::kEmptyList},
                                     {"seasonality_ratio", S::kNone},
                                     {"message", S::kText, kEmptySeries}};
// A kError entry leaves `text` null: its sentence comes from the error that occurred, so a reader
// must check the slot before using `text`.
constexpr RecordEntry kStlFailure[] = {{"trend", S::kEmptyList},
                                       {"seasonal", S::kEmptyList},
                                       {"residual", S::kEmptyList},
                                       {"seasonality_ratio", S::kNone},
                                       {"error", S::kError}};

// The counts are zero to agree with the empty peak lists. This is the one empty record with
// neither a message nor an error, so it looks like a result without peaks.
constexpr RecordEntry kAcfEmpty[] = {{"acf_values", S::kEmptyList},  {"pacf_values", S::kEmptyList},
                                     {"acf_peaks", S::kEmptyList},   {"pacf_peaks", S::kEmptyList},
                                     {"num_of_acf_peaks", S::kZero}, {"num_of_pacf_peaks", S::kZero}};
// Only the added "error" key tells this record from the empty one.
constexpr RecordEntry kAcfFailure[] = {
    {"acf_values", S::kEmptyList}, {"pacf_values", S::kEmptyList}, {"acf_peaks", S::kEmptyList},
    {"pacf_peaks", S::kEmptyList}, {"num_of_acf_peaks", S::kZero}, {"num_of_pacf_peaks", S::kZero},
    {"error", S::kError}};

// Both distribution records have the same keys, so callers tell an empty series from a failure by
// the text under "error".
constexpr RecordEntry kDistributionEmpty[] = {
    {"mean", S::kNone}, {"variance", S::kNone}, {"skew", S::kNone}, {"error", S::kText, kEmptySeries}};
constexpr RecordEntry kDistributionFailure[] = {
    {"mean", S::kNone}, {"variance", S::kNone}, {"skew", S::kNone}, {"error", S::kError}};

// The statistics are none rather than zero, since a p-value of 0 would read as a firm rejection.
constexpr RecordEntry kStationarityEmpty[] = {{"adf_stat", S::kNone},
                                              {"adf_pvalue", S::kNone},
                                              {"kpss_stat", S::kNone},
                                              {"kpss_pvalue", S::kNone},
                                              {"error", S::kText, kEmptySeries}};
constexpr RecordEntry kStationarityFailure[] = {{"adf_stat", S::kNone},
                                                {"adf_pvalue", S::kNone},
                                                {"kpss_stat", S::kNone},
                                                {"kpss_pvalue", S::kNone},
                                                {"error", S::kError}};

// The count is none although the list is empty, which keeps an unchecked series apart from one
// checked and found to have 0 outliers.
constexpr RecordEntry kConsistencyEmpty[] = {
    {"outliers", S::kEmptyList}, {"num_of_outliers", S::kNone}, {"error", S::kText, kEmptySeries}};
// The first two keys are swapped compared with the empty record; entry order is the record's key
// order, so sorting them alike would change the output.
constexpr RecordEntry kConsistencyFailure[] = {
    {"num_of_outliers", S::kNone}, {"outliers", S::kEmptyList}, {"error", S::kError}};

// One sentence covers either dataset being empty, without saying which. It stands first under
// "message", whereas the failure record ends with "error".
constexpr RecordEntry kDriftEmpty[] = {{"message", S::kText, "One or both datasets are empty."},
                                       {"ks_stat", S::kNone},
                                       {"ks_pvalue", S::kNone},
                                       {"t_stat", S::kNone},
                                       {"t_pvalue", S::kNone}};
constexpr RecordEntry kDriftFailure[] = {
    {"ks_stat", S::kNone}, {"ks_pvalue", S::kNone}, {"t_stat", S::kNone}, {"t_pvalue", S::kNone}, {"error", S::kError}};

// This profile has no failure counterpart; its row in kRecords holds an empty span and an empty
// prefix.
constexpr RecordEntry kResidualEmpty[] = {{"error", S::kText, "Empty residuals or original data"},
                                          {"shapiro_pvalue", S::kNone},
                                          {"ljungbox_pvalue", S::kNone},
                                          {"adf_pvalue", S::kNone},
                                          {"wMAPE", S::kNone}};

// Holds no wMAPE keys, unlike the failure record, so code reading "wMAPE_train" must allow for its
// absence.
constexpr RecordEntry kOverfittingEmpty[] = {{"message", S::kText, "Empty data provided for model overfitting check"}};
constexpr RecordEntry kOverfittingFailure[] = {
    {"wMAPE_train", S::kNone}, {"wMAPE_test", S::kNone}, {"error", S::kError}};

// "stvr" is present as none in both seasonality records, so it can be looked up without testing
// for an error first.
constexpr RecordEntry kSeasonalityEmpty[] = {{"error", S::kText, kEmptySeries}, {"stvr", S::kNone}};
constexpr RecordEntry kSeasonalityFailure[] = {{"stvr", S::kNone}, {"error", S::kError}};

// The row number is the enumerator's value: kStatisticalDrift is 5 and reads the sixth row. A row
// moved without its enumerator still compiles but answers for another profile. Nonempty prefixes
// end in a colon and a space so that the error's text can follow directly.
constexpr ProfileRecords kRecords[] = {
    {"Error in STL Decomposition: ", kStlEmpty, kStlFailure},
    {"Error in ACF/PACF analysis: ", kAcfEmpty, kAcfFailure},
    {"Error in statistical distribution profiling: ", kDistributionEmpty, kDistributionFailure},
    {"Error in stationarity checks: ", kStationarityEmpty, kStationarityFailure},
    {"Error in value consistency check: ", kConsistencyEmpty, kConsistencyFailure},
    {"Error in statistical drift check: ", kDriftEmpty, kDriftFailure},
    {"", kResidualEmpty, {}},
    {"Error in model overfitting check: ", kOverfittingEmpty, kOverfittingFailure},
    {"Error in seasonality strength check: ", kSeasonalityEmpty, kSeasonalityFailure},
};

constexpr const char* kStlParameters[] = {"dataset", "period", "date_col"};
constexpr const char* kAcfParameters[] = {"dataset", "nlags", "threshold", "date_col"};
// Shared by the distribution and stationarity profiles; a parameter added for one of them needs a
// list of its own.
constexpr const char* kDatasetParameters[] = {"dataset", "date_col"};
constexpr const char* kConsistencyParameters[] = {"dataset", "date_col", "method", "z_threshold"};
constexpr const char* kDriftParameters[] = {"dataset", "comparison_dataset", "date_col"};
constexpr const char* kResidualParameters[] = {"dataset", "predictions", "date_col", "lags"};
// Each dataset is directly followed by its predictions, and the date column comes after both
// pairs.
constexpr const char* kOverfittingParameters[] = {"dataset", "predictions", "comparison_dataset",
                                                  "comparison_dataset_predictions", "date_col"};
// "period" follows "date_col" here but precedes it in kStlParameters, so the two lists are not
// interchangeable.
constexpr const char* kSeasonalityParameters[] = {"dataset", "date_col", "period"};

// Follows the same enum order as kRecords; a new profile needs a row at the same position in both.
constexpr ProfileSignature kSignatures[] = {
    {"regularity_stl_decomposition_profile", kStlParameters},
    {"regularity_acf_pacf_analysis_profile", kAcfParameters},
    {"regularity_statistical_distribution_profile", kDatasetParameters},
    {"regularity_stationarity_checks_profile", kDatasetParameters},
    {"anomalies_value_consistency_profile", kConsistencyParameters},
    {"anomalies_statistical_drift_profile", kDriftParameters},
    {"rca_residual_diagnostics_profile", kResidualParameters},
    {"rca_model_overfitting_check_profile", kOverfittingParameters},
    {"rca_seasonality_strength_check_profile", kSeasonalityParameters},
};

}  // namespace

// The index is not range-checked, so `profile` must be one of the declared enumerators; an integer
// cast from elsewhere could read past the table.
const ProfileRecords& profile_records(TimeseriesProfile profile) { return kRecords[static_cast<int>(profile)]; }

const ProfileSignature& profile_signature(TimeseriesProfile profile) { return kSignatures[static_cast<int>(profile)]; }

}  // namespace pellar::core::metrics
