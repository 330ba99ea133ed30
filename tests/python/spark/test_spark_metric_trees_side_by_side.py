"""The bias and accuracy root-cause searches over Spark grow the trees of their step side by side, a level
of every tree at a time: the sides of a level's nodes of all trees counted in the same queries, a side's rows
once and its hits once per rate. Each tree is the one it grows alone, node after node (the trees' debug
lines turn both the levels and the side-by-side growth off)."""

import logging

import pytest

from pellar_navlet.core.projects import open as open_project

from test_spark_metric_tree_levels import north_approvals

pytestmark = pytest.mark.spark

RATES = {"bias": ["demographic_parity", "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity"],
         "accuracy": ["accuracy", "true_pos_rate", "true_neg_rate"]}


def _found(segments, issues):
    """Every segment (rule, rows, parent, the metrics whose trees grew it) and every issue (segment, metric,
    value, threshold)."""
    rules = dict(zip(segments.name, segments.raw_business_rule))
    return (sorted((row.raw_business_rule, row.number_of_samples, row.parent_segment_business_rule,
                    tuple(sorted(row.tags))) for row in segments.itertuples()),
            sorted((rules[issue.segment], issue.metric, issue.metric_value, issue.threshold)
                   for issue in issues.itertuples()))


# The bias search of this small table takes as many jobs either way (34): each level's sides of its four
# trees fill as many queries together as one after another. The accuracy search took 48.
@pytest.mark.parametrize("family, most_jobs", [("bias", None), ("accuracy", 38)])
def test_the_trees_of_a_spark_metric_search_grow_side_by_side_as_each_grows_alone(spark, library_file, family,
                                                                                  most_jobs):
    """The search of several rates grows the segments and issues that its trees grow one after another, node
    after node; the accuracy search in fewer jobs than its trees one after another."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.spark.datasets import BiasSparkDataset

    from recorded_trees import as_kept, inputs_of, reference
    from spark_jobs import jobs_run

    frame = north_approvals()
    params = BiasParams(protected="g", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                        negative_outcome_label=0)

    def search():
        # A dataset of its own for each search: nothing one search asked is kept for the other.
        rows = spark.createDataFrame(frame)
        dataset = BiasSparkDataset(training_data=rows, validation_data=rows, target_name="y", protected_name="g",
                                   prediction_name="predicted",
                                   feature_names=["age", "north", "region", "g", "predicted"],
                                   categorical_features=["north", "region", "g"],
                                   continuous_features=["age", "predicted"])
        snapshot = open_project("metric side by side").snapshots.create(name=family, dataset=dataset, model=None,
                                                                        bias_params=params)
        if family == "bias":
            found = snapshot.scan_bias_metrics_rca(thresholds={"demographic_parity": (-0.1, 0.1)},
                                                   metric_filter=RATES[family])
        else:
            found = snapshot.scan_accuracy_metrics_rca(metric_filter=RATES[family])
        return _found(*found[:2])

    together, jobs = jobs_run(spark, search)

    def search_alone():
        log = logging.getLogger("PellarMetricDecisionTree")
        level = log.level
        log.setLevel(logging.DEBUG)
        try:
            return jobs_run(spark, search)
        finally:
            log.setLevel(level)

    # Each tree alone, node after node: kept from its last growth.
    alone, alone_jobs = reference(f"side by side {family}", inputs_of([frame], rates=RATES[family]), search_alone)
    assert as_kept(together) == alone
    assert jobs * 3 < alone_jobs, (jobs, alone_jobs)
    segments, issues = together
    assert len(segments) > 10 and issues
    assert most_jobs is None or jobs <= most_jobs, jobs
