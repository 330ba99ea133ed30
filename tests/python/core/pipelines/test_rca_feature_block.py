"""The feature-drift root-cause search over float64 features finds the same segments and
issues whether its trees' frame is gathered from the datasets' tables or made from their
stacked features frames (which a dataset builds on first access)."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.measures.drift_measures import DRIFT_MEASURES
from pellar_navlet.core.pipelines import IdentifyFeatureDriftIssuesRCA



def frames(n, seed):
    rng = np.random.default_rng(seed)

    def frame(plant):
        table = pd.DataFrame({f"f{j}": rng.normal(0, 1, n).round(2) for j in range(3)})
        table.loc[rng.uniform(0, 1, n) < 0.05, "f2"] = np.nan
        table["t"] = rng.integers(0, 2, n)
        if plant:
            table.loc[table["f1"] > 0.5, "f0"] += 2.0
        return table

    return frame(False), frame(True)


def built(table):
    """Split by the builder: the stacked rows are the source rows in shuffled order."""
    return SimpleDatasetBuilder.dataset(features=table, label="t")


def given(table):
    """A training frame given as it stands: the stacked rows are the source rows in order."""
    names = [c for c in table.columns if c != "t"]
    return SimplePandasDataset(x_train=table[names], y_train=table["t"], feature_names=names,
                               categorical_features=[], continuous_features=names, target_name="t")


def search(base, comparison):
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                             drift_measures=list(DRIFT_MEASURES), ignore_lower_threshold=True,
                                             ignore_upper_threshold=False, threshold_lower=0.0, threshold_upper=0.2)
    pipeline.run()
    segments = [(s.name, s.business_rule, s.number_of_samples, s.total_number_of_samples, s.raw_business_rule,
                 s.parent_segment_business_rule, type(s.mask).__name__, np.asarray(s.mask).tolist())
                for s in pipeline.get_segments()]
    issues = [(i.name, i.segment, i.feature, repr(i.measure_value), repr(i.threshold))
              for i in pipeline.get_issues_output()]
    return segments, issues


class TestFeatureBlockParity:
    @pytest.mark.parametrize("make", [built, given], ids=["split by the builder", "given in order"])
    @pytest.mark.parametrize("seed", [0, 1])
    def test_same_segments_and_issues_as_over_the_stacked_frames(self, make, seed):
        base_frame, comparison_frame = frames(1200, seed)
        gathered = search(make(base_frame), make(comparison_frame))
        base, comparison = make(base_frame), make(comparison_frame)
        # Reading the features first makes the stacked frames, which the search then reads.
        assert base.features.shape == (1200, 3) and comparison.features.shape == (1200, 3)
        stacked = search(base, comparison)
        assert gathered == stacked
        assert gathered[1], "the planted drift is found"

    def test_the_search_leaves_the_stacked_features_unmade_and_equal(self):
        base_frame, comparison_frame = frames(800, 2)
        base, comparison = built(base_frame), built(comparison_frame)
        search(base, comparison)
        expected = built(base_frame).features
        pd.testing.assert_frame_equal(base.features, expected)


class TestSharedSegmentMasks:
    def test_trees_of_one_run_that_find_a_rule_mark_the_same_rows_as_a_run_of_their_own(self):
        base_frame, comparison_frame = frames(1500, 3)
        base, comparison = given(base_frame), given(comparison_frame)

        def masks(measures):
            pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                     drift_measures=measures, ignore_lower_threshold=True,
                                                     ignore_upper_threshold=False, threshold_lower=0.0,
                                                     threshold_upper=0.2)
            pipeline.run()
            return {s.business_rule: s for s in pipeline.get_segments()}

        together = masks(list(DRIFT_MEASURES))
        assert len(together) > 3
        for measure in DRIFT_MEASURES:
            for rule, alone in masks([measure]).items():
                segment = together[rule]
                assert isinstance(segment.mask, np.ndarray) and segment.mask.dtype == np.bool_
                assert not segment.mask.flags.writeable
                np.testing.assert_array_equal(segment.mask, alone.mask)
                assert segment.number_of_samples == alone.number_of_samples == int(segment.mask.sum())


class TestFeaturesReadFromTheTables:
    def test_a_replaced_segment_listing_reads_the_stacked_features_and_masks_and_changes_nothing(self, monkeypatch):
        from pellar_navlet._native.core.algorithms.drift_decision_tree import PellarDriftDecisionTree

        base_frame, comparison_frame = frames(900, 4)
        unreplaced = search(built(base_frame), built(comparison_frame))
        base, comparison = built(base_frame), built(comparison_frame)
        original = PellarDriftDecisionTree.get_all_segments
        seen = []

        def get_all_segments(self, *args, **kwargs):
            # A tree's frames are made only when Python code reads them.
            seen.append((np.array(self.x, copy=True), np.array(self.y, copy=True), list(self.x_columns)))
            listed = original(self, *args, **kwargs)
            # Masks read while the run goes on: later trees that find the same rules share them.
            for summary in listed.values():
                assert np.asarray(summary.business_rule_or_mask).dtype == np.bool_
            return listed

        monkeypatch.setattr(PellarDriftDecisionTree, "get_all_segments", get_all_segments)
        replaced = search(base, comparison)
        monkeypatch.undo()
        assert replaced == unreplaced
        assert seen
        expected_x = built(base_frame).features
        expected_y = built(comparison_frame).features
        for x, y, columns in seen:
            assert columns == ["f0", "f1", "f2"]
            np.testing.assert_array_equal(x, np.asarray(expected_x, dtype="float64"))
            np.testing.assert_array_equal(y, np.asarray(expected_y, dtype="float64"))
