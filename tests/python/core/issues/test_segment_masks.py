"""The masks of the segments a root-cause search records: what a user reads is the boolean
array of the segment's rows (NumPy, one read-only entry per row of the base frame), the same
object at every read, and the segments' counts and shares agree with it whether or not it
has been read yet."""

import copy
import dataclasses
import gc
import pickle

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.measures.drift_measures import DRIFT_MEASURES, psi
from pellar_navlet.core.pipelines import IdentifyFeatureDriftIssuesRCA


ROWS = 1500


def frames(seed):
    """Base and comparison frames of three features; f0 shifted where f1 > 0.5 in the comparison."""
    rng = np.random.default_rng(seed)
    base, comparison = (pd.DataFrame(rng.normal(0, 1, (ROWS, 3)).round(2), columns=["f0", "f1", "f2"])
                        for _ in range(2))
    comparison.loc[comparison["f1"] > 0.5, "f0"] += 2.0
    for table in (base, comparison):
        table["t"] = rng.integers(0, 2, ROWS)
    return base, comparison


def dataset(table):
    names = [c for c in table.columns if c != "t"]
    return SimplePandasDataset(x_train=table[names], y_train=table["t"], feature_names=names,
                               categorical_features=[], continuous_features=names, target_name="t")


def segments(base_frame, comparison_frame, measures):
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=dataset(base_frame), comparison_dataset=dataset(comparison_frame),
                                             drift_measures=measures, ignore_lower_threshold=True,
                                             ignore_upper_threshold=False, threshold_lower=0.0, threshold_upper=0.2)
    pipeline.run()
    return pipeline.get_segments()


def rule_rows(frame, rule):
    """The rows of the base frame that a segment's rule selects, as pandas evaluates it."""
    if rule in ("", "all"):
        return np.ones(len(frame), dtype=bool)
    return frame.eval(rule).to_numpy(dtype=bool)


class TestSegmentMasks:
    @pytest.mark.parametrize("seed", [0, 1])
    @pytest.mark.parametrize("measures", [[psi], list(DRIFT_MEASURES)], ids=["psi", "all measures"])
    def test_a_read_mask_is_the_boolean_array_of_the_rule_rows(self, seed, measures):
        base_frame, comparison_frame = frames(seed)
        found = segments(base_frame, comparison_frame, measures)
        assert len(found) > 3
        for segment in found:
            mask = segment.mask
            assert type(mask) is np.ndarray and mask.dtype == np.bool_ and mask.shape == (ROWS,)
            assert not mask.flags.writeable
            np.testing.assert_array_equal(mask, rule_rows(base_frame, segment.raw_business_rule))
            assert segment.number_of_samples == int(mask.sum())
            assert segment.mask is mask, "every read answers the same array"

    def test_counts_and_shares_agree_before_and_after_the_first_read(self):
        base_frame, comparison_frame = frames(2)
        unread = segments(base_frame, comparison_frame, list(DRIFT_MEASURES))
        before = [(s.volume, s.volume_percent_total) for s in unread]
        after = [(s.volume, s.volume_percent_total) for s in unread if s.mask is not None]
        assert before == after
        for segment, (volume, share) in zip(unread, before):
            assert volume == int(segment.mask.sum())
            assert share == pytest.approx(float(segment.mask.mean()))

    def test_copies_pickles_and_replacements_hold_the_same_rows(self):
        base_frame, comparison_frame = frames(3)
        found = segments(base_frame, comparison_frame, [psi])
        for segment in found:
            restored = pickle.loads(pickle.dumps(segment))
            np.testing.assert_array_equal(restored.mask, segment.mask)
            assert copy.copy(segment).mask is segment.mask
            replaced = dataclasses.replace(segment, name="renamed")
            assert replaced.mask is segment.mask and replaced.name == "renamed"
            assert segment == copy.copy(segment)
        gc.collect()
        assert all(s.mask.shape == (ROWS,) for s in found)

    def test_the_segments_table_holds_the_arrays_the_records_answer(self):
        base_frame, comparison_frame = frames(4)
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=dataset(base_frame),
                                                 comparison_dataset=dataset(comparison_frame), drift_measures=[psi],
                                                 ignore_lower_threshold=True, ignore_upper_threshold=False,
                                                 threshold_lower=0.0, threshold_upper=0.2)
        pipeline.run()
        table = pd.DataFrame([dataclasses.asdict(s) for s in pipeline.get_segments()])
        for row, segment in zip(table.itertuples(), pipeline.get_segments()):
            np.testing.assert_array_equal(row.mask, segment.mask)
            assert row.mask.dtype == np.bool_ and len(row.mask) == ROWS
