"""The demographic leakage scan over a dataset the bias builder makes, where the protected
attribute is held apart from the features: a numeric feature is measured against a two-valued
attribute (sex) with the point-biserial coefficient, against one of more values with the
rank-biserial, on the rows where both hold a value."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans.leakage_scans import (
    DemographicLeakageScan,
    calculate_feature_protected_correlation_measures,
)

ROWS = 3000


def with_gaps(values, rng, share, empty):
    """`values` (a Series) with `share` of its cells set to `empty`."""
    values = values.copy()
    values[rng.choice(len(values), int(len(values) * share), replace=False)] = empty
    return values


def people(planted, seed, groups=2):
    """People with a protected attribute of `groups` values beside texts, dates, nullable
    integers and floats with gaps; planted: height a proxy of the attribute."""
    rng = np.random.default_rng(seed)
    sex = rng.integers(0, groups, ROWS)
    height = sex * 15 + rng.normal(165, 1, ROWS) if planted else rng.normal(170, 8, ROWS)
    days = pd.date_range("2024-01-01", periods=200, freq="D")
    frame = pd.DataFrame({
        "sex": sex,
        "height": with_gaps(pd.Series(height), rng, 0.05, np.nan),
        "city": with_gaps(pd.Series(rng.choice(["north", "south", "east"], ROWS), dtype=object), rng, 0.05, None),
        "visits": with_gaps(pd.Series(pd.array(rng.integers(0, 9, ROWS), dtype="Int64")), rng, 0.05, pd.NA),
        "joined": with_gaps(pd.Series(days[rng.integers(0, 200, ROWS)]), rng, 0.05, pd.NaT),
    })
    frame["approved"] = rng.integers(0, 2, ROWS)
    params = BiasParams(protected="sex", privileged=[0], unprivileged=list(range(1, groups)),
                        positive_outcome_label=1, negative_outcome_label=0)
    return BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=params), params


def complete_point_biserial(protected, feature):
    pairs = pd.concat([pd.Series(protected).reset_index(drop=True).astype(float),
                       pd.Series(feature).reset_index(drop=True).astype(float)], axis=1).dropna()
    return stats.pointbiserialr(pairs.iloc[:, 0], pairs.iloc[:, 1])[0]


class Holder:
    """The fields a scan reads of a snapshot."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.comparison_dataset = None


class TestTwoValuedProtectedAttribute:
    def test_a_proxy_of_sex_is_found_with_scipys_point_biserial_on_the_complete_pairs(self, library_file):
        dataset, params = people(True, 11)
        assert "sex" not in dataset.feature_names
        project = open_project("two-valued protected")
        snapshot = project.snapshots.create(name="planted", dataset=dataset, bias_params=params, model=None)
        _, issues, aggregates = snapshot.scan_demographic_leakage()
        assert list(issues.feature) == ["height"] and list(issues.measure) == ["pointbiserial"]
        expected = complete_point_biserial(dataset.protected_training, dataset.feature_training("height"))
        assert issues.measure_value[0] == pytest.approx(expected, rel=1e-9)
        # Every measured feature is tested, the date feature among them.
        assert aggregates.total_issues_tested.sum() == len(dataset.measured_feature_names)

    def test_a_clean_control_reports_nothing(self, library_file):
        dataset, params = people(False, 12)
        project = open_project("two-valued protected")
        snapshot = project.snapshots.create(name="control", dataset=dataset, bias_params=params, model=None)
        _, issues, aggregates = snapshot.scan_demographic_leakage()
        assert len(issues) == 0 and aggregates.issues_found.sum() == 0
        assert "pointbiserial" in set(aggregates.measure)

    @pytest.mark.parametrize("groups, numeric_measure", [(2, "pointbiserial"), (3, "rankbiserial")])
    def test_the_numeric_features_measure_follows_the_number_of_protected_values(self, groups, numeric_measure):
        dataset, _ = people(True, 13, groups)
        computed = calculate_feature_protected_correlation_measures(
            snapshot=Holder(dataset), measures=DemographicLeakageScan.validate_correlation_measures())
        kinds = {feature: name for feature, (name, _) in computed.items()}
        assert kinds == {"height": numeric_measure, "city": "cramersv", "visits": numeric_measure,
                         "joined": numeric_measure}

    def test_the_same_seed_gives_the_same_result(self):
        runs = [DemographicLeakageScan.execute(snapshot=Holder(people(True, 14)[0])) for _ in range(2)]
        assert [(i.feature, i.measure_value) for i in runs[0].issues] == [(i.feature, i.measure_value)
                                                                          for i in runs[1].issues]
