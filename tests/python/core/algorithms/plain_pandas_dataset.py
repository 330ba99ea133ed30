"""A stand-in dataset answering the dataset interface with plain pandas operations."""

import numpy as np
import pandas as pd

from pellar_navlet.core.datasets import DatasetSegment


class PlainPandasDataset:
    """The dataset interface the trees use, written with plain pandas operations."""

    def __init__(self, frame, categorical):
        self.frame = frame
        self.feature_names = tuple(frame.columns)
        self.all_feature_names = self.feature_names
        self.categorical_features = tuple(categorical)
        self.continuous_features = tuple(c for c in frame.columns if c not in categorical)
        self.number_of_samples = len(frame)

    def is_categorical_feature(self, name):
        return name in self.categorical_features

    def is_continuous_feature(self, name):
        return name in self.continuous_features

    def is_numerical(self, name):
        return pd.api.types.is_numeric_dtype(self.frame[name])

    def rows(self, mask):
        if not mask:
            return self.frame
        return self.frame[self.frame.eval(mask)]

    def filter_count(self, condition, dataset_segment=DatasetSegment.ALL):
        return len(self.rows(condition))

    def get_feature_categories(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return tuple(sorted(self.rows(mask)[name].dropna().unique()))

    def all_identical(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].nunique() == 1

    def quantiles(self, name, quantile_vals, dataset_segment=DatasetSegment.ALL, mask=""):
        # NumPy's linear percentiles of the present values at the fractions' percentages, as
        # pandas 2 computes `quantile`: pandas 3 hands NumPy the fractions themselves, which
        # can move a cut by a few units in its last place.
        if not quantile_vals:
            return []
        values = self.rows(mask)[name].dropna().to_numpy(dtype=float)
        if not len(values):
            return [np.nan] * len(quantile_vals)
        return list(np.percentile(values, [q * 100 for q in quantile_vals]))

    def median(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].median()

    def mean(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].mean()

    def feature_max(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].max()

    def get_segment_data(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].to_numpy()
