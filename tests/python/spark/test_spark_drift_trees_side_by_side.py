"""The drift root-cause search over Spark grows the trees of its step side by side, a level of every tree
at a time: the candidates of a level's nodes of all trees in the same aggregates, their dates' cuts in the
same jobs and the sides of every tree in the same passes. Each tree is the one it grows alone."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

from alone_sides import ALONE_SETTINGS
from session_settings import settings_set

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]

FEATURES = ["income", "region", "joined"]


def _datasets(spark, planted, n=600):
    """Two Spark datasets of a number, a text with gaps, a date and an age; `income` earns more for the
    oldest rows of the comparison where planted; and their frames."""
    rng = np.random.default_rng(5)

    def one(shift, name):
        age = rng.integers(18, 90, n).astype(float)
        region = rng.choice(np.array(["north", "south", "east", "west"], dtype=object), n)
        region[rng.random(n) < 0.05] = None
        joined = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1000, n), unit="D")
        income = rng.normal(50, 10, n).round(2)
        if shift:
            income[age > 70] += 25
        frame = pd.DataFrame({"income": income, "age": age, "region": region, "joined": joined,
                              "t": np.zeros(n, dtype="int64")})
        return SimpleSparkDataset(training_data=spark.createDataFrame(frame), target_name="t",
                                  feature_names=["income", "age", "region", "joined"],
                                  categorical_features=["region"], continuous_features=["income", "age", "joined"],
                                  name=name), frame

    (base, base_frame), (comparison, comparison_frame) = one(False, "reference"), one(planted, "current")
    return base, comparison, (base_frame, comparison_frame)


def _segments(segments):
    """The search's segments: each rule with its rows and the measures whose trees grew it."""
    return {row.raw_business_rule: (row.number_of_samples, tuple(sorted(row.tags)))
            for row in segments.itertuples()}


@pytest.mark.parametrize("planted, most_jobs", [(True, 48), (False, 66)])
def test_the_trees_of_a_spark_drift_search_grow_side_by_side_as_each_grows_alone(spark, library_file, planted,
                                                                                  most_jobs):
    """The search of every feature by its default measures (eight trees) grows the segments that each
    tree's own search grows, where the trees' questions of a level go to Spark together: its jobs grow
    with the levels of the trees, not with the trees."""
    from recorded_trees import as_kept, inputs_of, reference
    from spark_jobs import jobs_run

    base, comparison, frames = _datasets(spark, planted)
    snapshot = open_project("side by side").snapshots.create(name="drift", dataset=base,
                                                             comparison_dataset=comparison, model=None)
    (segments, issues, _), jobs = jobs_run(spark, lambda: snapshot.scan_drift_metrics_rca(features=FEATURES))
    together = _segments(segments)

    # Each tree alone: a search of one feature by one measure grows one tree. The searches ask Spark their
    # questions as a tree's growth asks its own (without adaptive execution, on one shuffle partition); their
    # segments are kept from their last growth.
    measures = {"income": ["psi", "jensen_shannon", "kolmogorov_smirnov"], "region": ["psi", "jensen_shannon"],
                "joined": ["psi", "jensen_shannon", "kolmogorov_smirnov"]}

    def each_alone():
        alone = {}
        for feature in FEATURES:
            for measure in measures[feature]:
                one, _, _ = snapshot.scan_drift_metrics_rca(features=[feature], drift_measures=[measure])
                for rule, (rows, tags) in _segments(one).items():
                    known = alone.get(rule, (rows, ()))
                    assert known[0] == rows, rule
                    alone[rule] = (rows, tuple(sorted(set(known[1]) | set(tags))))
        return alone

    with settings_set(spark, ALONE_SETTINGS):
        alone, _ = reference(f"side by side drift planted {planted}",
                             inputs_of(frames, features=FEATURES, measures=measures),
                             lambda: jobs_run(spark, each_alone))
    assert as_kept(together) == alone and len(together) > 8
    assert set(issues.feature) == ({"income"} if planted else set()), issues
    assert jobs <= most_jobs, jobs
