"""Small concrete trees for the segment-engine tests and benchmarks."""

import numpy as np
import pandas as pd

from pellar_navlet.core.algorithms.abstract_decision_tree import PellarBaseDecisionTree


class ScriptedTree(PellarBaseDecisionTree):
    """Grows along a fixed plan: node rule -> (feature, value, score); records the order of scoring."""

    def __init__(self, x, y, plan=None, **settings):
        super().__init__(x, y, **settings)
        self.plan = plan or {}
        self.scored = []

    def calculate_score(self, anode):
        self.scored.append(anode.segment_name)
        return 0.0

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return 0.0

    def find_best_split(self, anode):
        return self.plan.get(anode.segment_name)


class RecordingTree(PellarBaseDecisionTree):
    """Scores every candidate from a table of (feature, value) -> score (default 0) and records the calls."""

    def __init__(self, x, y, scores=None, **settings):
        super().__init__(x, y, **settings)
        self.scores = scores or {}
        self.calls = []

    def calculate_score(self, anode):
        return 0.0

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        self.calls.append((split_feature, split_value, split_symbol))
        return self.scores.get((split_feature, split_value), 0.0)


class PyRateGapTree(PellarBaseDecisionTree):
    """The rate-gap score written in Python and NumPy, for comparison with the native tree."""

    def __init__(self, x, y, **settings):
        super().__init__(x, y, **settings)
        self.target = settings.get("target", self.y_columns[0])

    def _set(self, values):
        values = np.asarray(values, dtype=float)
        return int(np.sum((values != 0) & ~np.isnan(values)))

    def calculate_score(self, anode):
        if self.disjoint_mask:
            if self.number_of_samples == 0 or len(self.y) == 0:
                return None
            return abs(anode.number_of_samples / self.number_of_samples - len(anode.y_int_mask) / len(self.y))
        if anode.number_of_samples == 0:
            return None
        return self._set(self.get_y_masked_feature(anode, self.target)) / anode.number_of_samples

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        # A split divides the rows holding a value: a missing one is on neither side.
        def divided(values):
            return pd.Series(np.asarray(values, dtype=object)).notna().to_numpy()

        x_values = self.get_x_masked_feature(anode, split_feature)
        left = np.asarray(split_function(x_values, split_value), dtype=bool)
        if self.disjoint_mask:
            y_values = self.get_y_masked_feature(anode, split_feature)
            y_left = np.asarray(split_function(y_values, split_value), dtype=bool)
            x_rows, y_rows = divided(x_values).sum(), divided(y_values).sum()
            if x_rows == 0 or y_rows == 0:
                return None
            return abs(left.sum() / x_rows - y_left.sum() / y_rows)
        kept = divided(x_values)
        rows, left_rows = int(kept.sum()), int(left.sum())
        if left_rows == 0 or left_rows == rows:
            return None
        target = np.asarray(self.get_y_masked_feature(anode, self.target), dtype=float)
        total, left_set = self._set(target[kept]), self._set(target[left])
        return abs(left_set / left_rows - (total - left_set) / (rows - left_rows))

