"""The bias root-cause search over a Spark dataset of the applicants with the approvals their model
drew stored beside them: the Spark tree counts each node's groups through the backend and applies
the rule the pandas tree applies. Clean (a gap of 0.08 everywhere), nothing is reported; planted in
region 2, region 2 is found, beyond chance of 0.1 by statsmodels' Agresti-Caffo test."""

import numpy as np
import pytest

from pellar_navlet.core.projects import open as open_project

from fair_draws import PARAMS, Draws, applicants

pytestmark = pytest.mark.spark

NAMES = ["income", "age", "region", "title"]


@pytest.fixture
def project(library_file):
    return open_project("spark bias bounds")


def stored(spark, frame, validation):
    from pellar_navlet.spark.datasets import BiasSparkDataset

    columns = NAMES + ["sex", "approved", "predicted"]
    return BiasSparkDataset(training_data=spark.createDataFrame(frame[columns]),
                            validation_data=spark.createDataFrame(validation[columns]),
                            feature_names=NAMES + ["sex", "predicted"], categorical_features=["region", "title", "sex"],
                            continuous_features=["income", "age", "predicted"],
                            target_name="approved", protected_name="sex", prediction_name="predicted")


def gap_test(frame, rows):
    from statsmodels.stats import proportion

    approved, privileged = frame.predicted.to_numpy() == 1, frame.sex.to_numpy() == 0
    first, second = rows & privileged, rows & ~privileged
    return proportion.test_proportions_2indep(approved[first].sum(), first.sum(), approved[second].sum(),
                                              second.sum(), value=0.1, method="agresti-caffo", alternative="larger")


@pytest.mark.parametrize("plant", ["clean", "region"])
def test_a_spark_bias_segment_is_found_only_beyond_chance_of_the_bound(spark, project, plant):
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    frame = applicants()
    frame["predicted"] = Draws(planted=plant == "region").predict(frame)
    # A fifth of the rows for validation, as the pandas module's datasets hold.
    validation = frame.iloc[: len(frame) // 5].reset_index(drop=True)
    snapshot = project.snapshots.create(name=plant, dataset=stored(spark, frame, validation), model=None,
                                        bias_params=PARAMS)
    segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds={"demographic_parity": (-0.1, 0.1)},
                                                         metric_filter=["demographic_parity"])
    rules = dict(zip(segments.name, segments.business_rule))
    if plant == "clean":
        assert issues.empty, [rules[s] for s in issues.segment]
        return
    assert len(issues) >= 1, list(rules.values())
    planted = validation.region.to_numpy() == 2
    for name in issues.segment:
        # The validation rows the segment's rule holds (pandas reads the rule's backticked names).
        found = np.zeros(len(validation), dtype=bool)
        found[validation.query(rules[name]).index] = True
        assert (found & planted).sum() >= 0.8 * found.sum(), rules[name]
        assert gap_test(validation, found).pvalue < 0.05 / len(segments), rules[name]
