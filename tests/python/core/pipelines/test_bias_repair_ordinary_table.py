"""The default bias repair as a user builds it (`IdentifyBiasSources()` then
`RepairResamplePipeline()`) on an ordinary customer table of a few thousand rows: a clean control
gives no finding over several seeds, a planted proxy and cut are found, and the issue summary
the repair reports holds exactly the findings of the identification."""

import numpy as np
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.metrics.accuracy import accuracy
from pellar_navlet.core.metrics.bias import equal_opportunity
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, RepairResamplePipeline

from ordinary_customers import classifier_of, customers

PARAMS = BiasParams(protected="gender", privileged=["M"], unprivileged=["F"], positive_outcome_label="yes",
                    negative_outcome_label="no")


def repaired(seed, planted):
    dataset = BiasDatasetBuilder.dataset(features=customers(seed, planted), label="bought", bias_params=PARAMS)
    baseline = DataPipeline(dataset=dataset, bias_params=PARAMS,
                            model=Model(model_architecture=classifier_of(dataset, fitted=False)),
                            metrics=[accuracy, equal_opportunity], record_to_db=False)
    baseline.run()
    debias = DebiasPipeline(data_pipeline=baseline, identify_pipeline=IdentifyBiasSources(),
                            repair_pipeline=RepairResamplePipeline(), record_to_db=False)
    debias.run()
    return dataset, debias


def findings(debias):
    """The segments of each finding, as the identification's issues and as its summary list them."""
    identify = debias.identify_pipeline
    issued = {}
    for issue in identify.issues:
        issued.setdefault(issue.name, set()).add(issue.segment)
    summary = identify.store.issues_summary
    listed = {}
    for name, segments in zip(summary.issue, summary.segments):
        listed.setdefault(name, set()).update(segments)
    return issued, listed


@pytest.mark.parametrize("seed", range(4))
def test_a_clean_table_gives_the_default_repair_no_finding(seed):
    dataset, debias = repaired(seed, planted=False)
    issued, listed = findings(debias)
    # The k-means clusters hold a few hundred rows each: none is a low-volume group of 1,000 rows.
    assert issued == {} and listed == {}
    assert debias.get_kpis()["nr_issues_found"] == 0
    tested = {aggregate.name: aggregate.total_issues_tested for aggregate in debias.identify_pipeline.aggregate_issues}
    assert tested["low_volume_group"] == len(debias.get_identify_segment_all_labels()) > 1
    assert debias.identify_pipeline.store.thresholds.count(
        ("ProtectedStatsStep", "group_threshold", dataset.number_of_training_samples * 0.02)) == 1


def test_a_planted_proxy_and_cut_are_found_and_the_summary_holds_only_the_findings():
    _, debias = repaired(0, planted=True)
    issued, listed = findings(debias)
    assert {"proxy_issue", "skewed_unpriv_sample"} <= set(issued)
    assert "low_volume_group" not in issued
    # Each finding the summary lists is an issue of the identification, on the same segments.
    assert listed.keys() == issued.keys()
    for name, segments in listed.items():
        assert {str(segment) for segment in segments} == {str(segment) for segment in issued[name]}, name
    assert debias.get_kpis()["nr_issues_found"] == sum(map(len, listed.values()))
    proxies = [issue for issue in debias.identify_pipeline.issues if issue.name == "proxy_issue"]
    assert {issue.feature for issue in proxies} == {"branch"}
    assert np.isfinite([issue.measure_value for issue in proxies]).all()
