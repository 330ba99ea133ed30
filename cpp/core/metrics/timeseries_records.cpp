#include "core/metrics/timeseries_records.hpp"

namespace pellar::core::metrics {
namespace {

using S = RecordSlot;

constexpr const char* kEmptySeries = "Empty series";

constexpr RecordEntry kStlEmpty[] = {{"trend", S::kEmptyList},
                                     {"seasonal", S::kEmptyList},
                                     {"residual", S::kEmptyList},
                                     {"seasonality_ratio", S::kNone},
                                     {"message", S::kText, kEmptySeries}};
constexpr RecordEntry kStlFailure[] = {{"trend", S::kEmptyList},
                                       {"seasonal", S::kEmptyList},
                                       {"residual", S::kEmptyList},
                                       {"seasonality_ratio", S::kNone},
                                       {"error", S::kError}};

constexpr RecordEntry kAcfEmpty[] = {{"acf_values", S::kEmptyList},  {"pacf_values", S::kEmptyList},
                                     {"acf_peaks", S::kEmptyList},   {"pacf_peaks", S::kEmptyList},
                                     {"num_of_acf_peaks", S::kZero}, {"num_of_pacf_peaks", S::kZero}};
constexpr RecordEntry kAcfFailure[] = {
    {"acf_values", S::kEmptyList}, {"pacf_values", S::kEmptyList}, {"acf_peaks", S::kEmptyList},
    {"pacf_peaks", S::kEmptyList}, {"num_of_acf_peaks", S::kZero}, {"num_of_pacf_peaks", S::kZero},
    {"error", S::kError}};

constexpr RecordEntry kDistributionEmpty[] = {
    {"mean", S::kNone}, {"variance", S::kNone}, {"skew", S::kNone}, {"error", S::kText, kEmptySeries}};
constexpr RecordEntry kDistributionFailure[] = {
    {"mean", S::kNone}, {"variance", S::kNone}, {"skew", S::kNone}, {"error", S::kError}};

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

constexpr RecordEntry kConsistencyEmpty[] = {
    {"outliers", S::kEmptyList}, {"num_of_outliers", S::kNone}, {"error", S::kText, kEmptySeries}};
constexpr RecordEntry kConsistencyFailure[] = {
    {"num_of_outliers", S::kNone}, {"outliers", S::kEmptyList}, {"error", S::kError}};

constexpr RecordEntry kDriftEmpty[] = {{"message", S::kText, "One or both datasets are empty."},
                                       {"ks_stat", S::kNone},
                                       {"ks_pvalue", S::kNone},
                                       {"t_stat", S::kNone},
                                       {"t_pvalue", S::kNone}};
constexpr RecordEntry kDriftFailure[] = {
    {"ks_stat", S::kNone}, {"ks_pvalue", S::kNone}, {"t_stat", S::kNone}, {"t_pvalue", S::kNone}, {"error", S::kError}};

constexpr RecordEntry kResidualEmpty[] = {{"error", S::kText, "Empty residuals or original data"},
                                          {"shapiro_pvalue", S::kNone},
                                          {"ljungbox_pvalue", S::kNone},
                                          {"adf_pvalue", S::kNone},
                                          {"wMAPE", S::kNone}};

constexpr RecordEntry kOverfittingEmpty[] = {{"message", S::kText, "Empty data provided for model overfitting check"}};
constexpr RecordEntry kOverfittingFailure[] = {
    {"wMAPE_train", S::kNone}, {"wMAPE_test", S::kNone}, {"error", S::kError}};

constexpr RecordEntry kSeasonalityEmpty[] = {{"error", S::kText, kEmptySeries}, {"stvr", S::kNone}};
constexpr RecordEntry kSeasonalityFailure[] = {{"stvr", S::kNone}, {"error", S::kError}};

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

}  // namespace

const ProfileRecords& profile_records(TimeseriesProfile profile) { return kRecords[static_cast<int>(profile)]; }

}  // namespace pellar::core::metrics
