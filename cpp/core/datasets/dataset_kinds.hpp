#pragma once

namespace pellar::core::datasets {

/// Which rows of a dataset an operation works on.
enum class DatasetSegment { ALL = 0, TRAINING = 1, VALIDATION = 2, TESTING = 3 };

/// The backend that implements a dataset.
enum class DataBackend { PANDAS = 0, SPARK = 1 };

/// The kind of a profiled column (persisted as its integer value).
enum class FeatureType { Categorical = 1, Continuous = 2, ID = 3, Date = 4 };

/// The kind of a dataset profile.
enum class DatasetType { Base = 1, Comparison = 2 };

}  // namespace pellar::core::datasets
