"""Splits by seed kind and share kind, against scikit-learn's train_test_split step by step."""

import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from pellar_navlet.core.datasets.utils import split_dataset


def sklearn_split(rows, splits, seed):
    ratio_valid, ratio_test = splits[1], splits[2]
    if ratio_valid == 0:
        training, testing = train_test_split(np.arange(rows - 1), test_size=ratio_test, random_state=seed)
        return training.tolist(), [rows - 1], testing.tolist()
    if ratio_test == 0:
        remaining, testing = np.arange(rows), np.arange(0)
    else:
        remaining, testing = train_test_split(np.arange(rows), test_size=ratio_test, random_state=seed)
    training, validation = train_test_split(remaining, test_size=ratio_valid / (1 - ratio_test), random_state=seed)
    return training.tolist(), validation.tolist(), testing.tolist()


class TestSplitSeeds:
    @pytest.mark.parametrize("seed", [0, 2**32 - 1, np.uint32(77), np.int16(3), 123456789])
    def test_integer_seeds_draw_the_legacy_generators_permutations(self, seed):
        for rows, splits in [(1000, (0.6, 0.2, 0.2)), (17, (0.5, 0.25, 0.25)), (9, (0.9, 0.0, 0.1))]:
            assert split_dataset(pd.DataFrame({"a": range(rows)}), splits, seed) == sklearn_split(rows, splits, seed)

    def test_a_given_generator_advances_between_the_two_draws(self):
        ours = split_dataset(pd.DataFrame({"a": range(300)}), (0.5, 0.3, 0.2), np.random.RandomState(21))
        assert ours == sklearn_split(300, (0.5, 0.3, 0.2), np.random.RandomState(21))

    def test_an_integer_test_share_is_a_count_of_rows(self):
        # A test share of 1 (an integer) takes one row, as the platform splitter reads it.
        ours = split_dataset(pd.DataFrame({"a": range(12)}), (0.0, 0.0, 1), 5)
        assert ours == sklearn_split(12, (0.0, 0.0, 1), 5)
        assert len(ours[2]) == 1

    @pytest.mark.parametrize("seed", [-1, 2**32])
    def test_seeds_outside_the_generators_range_are_refused_by_the_generator(self, seed):
        with pytest.raises(ValueError, match=r"^Seed must be between 0 and 2\*\*32 - 1$"):
            split_dataset(pd.DataFrame({"a": range(10)}), (0.6, 0.2, 0.2), seed)
