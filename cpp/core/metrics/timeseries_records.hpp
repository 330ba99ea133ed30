#pragma once

#include <span>

namespace pellar::core::metrics {

// The fixed records of the time-series profiles: what each profile answers for an input
// without values and, with the error's text, when its statistics fail (and the prefix of
// the error line it logs then); and the name and parameters each profile is called by.

/// What one entry of a fixed record holds.
enum class RecordSlot { kNone, kEmptyList, kZero, kText, kError };

/// One entry: its key and what it holds (`text` for `kText`).
struct RecordEntry {
  const char* key;
  RecordSlot slot;
  const char* text = nullptr;
};

/// The profiles with fixed records.
enum class TimeseriesProfile {
  kStlDecomposition,
  kAcfPacf,
  kDistribution,
  kStationarity,
  kValueConsistency,
  kStatisticalDrift,
  kResidualDiagnostics,
  kOverfitting,
  kSeasonalityStrength,
};

/// A profile's fixed records, entries in the order the record lists its keys. A profile
/// whose failures reach the caller as they were raised has no failure record.
struct ProfileRecords {
  const char* error_prefix;
  std::span<const RecordEntry> empty;
  std::span<const RecordEntry> failure;
};

const ProfileRecords& profile_records(TimeseriesProfile profile);

/// A profile's registered name and its parameters before the further named arguments, in
/// the order a handler registered for the profile receives them by name.
struct ProfileSignature {
  const char* name;
  std::span<const char* const> parameters;
};

const ProfileSignature& profile_signature(TimeseriesProfile profile);

}  // namespace pellar::core::metrics
