"""A small frame-backed stand-in for a dataset, offering the interface members the helpers read."""

import numpy as np
import pandas as pd
import pytest


class FrameDataset:
    """Features and a target over one frame; statistics as the pandas datasets compute them."""

    def __init__(self, frame, target="target", categorical=(), target_categorical=True):
        self.frame = frame.reset_index(drop=True)
        self.target_name = target
        self.feature_names = [name for name in frame.columns if name != target]
        self.categorical_features = list(categorical)
        self._target_categorical = target_categorical
        self.calls = []

    @property
    def number_of_samples(self):
        return len(self.frame)

    @property
    def target(self):
        return self.frame[self.target_name]

    def is_target_categorical(self):
        return self._target_categorical

    def feature(self, name, mask=""):
        return self.frame[name]

    def feature_min(self, name, dataset_segment=None, mask=""):
        self.calls.append("feature_min")
        return self.frame[name].min()

    def feature_max(self, name, dataset_segment=None, mask=""):
        self.calls.append("feature_max")
        return self.frame[name].max()

    def feature_combined_std(self, other_dataset, name, dataset_segment=None, mask=""):
        self.calls.append("feature_combined_std")
        values = pd.concat([self.frame[name], other_dataset.frame[name]]).dropna()
        return float(np.std(values.to_numpy())) if len(values) else float("nan")


@pytest.fixture
def frame_dataset():
    return FrameDataset
