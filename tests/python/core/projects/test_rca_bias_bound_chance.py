"""The bias root-cause search on a model that approves by a draw fixed by each row's income, a
little more often (0.08) for the privileged: fair by a bound of 0.1 everywhere. Planted, the
model all but stops approving the unprivileged of region 2 (and approves those of region 0
more, so the whole table stays under the bound): region 2 is found, at the gap numpy measures
and beyond chance of 0.1 by statsmodels' Agresti-Caffo test, the whole-table bias scan's.

Clean, the whole table measures 0.102 on 1,600 validation rows, within chance of 0.1: it is no
finding, and the search splits it further, where no part of it crosses the bound beyond chance
either. A node past the bound within chance of it is split further rather than reported, so
that a small region such a node dilutes is still found."""

import numpy as np
import pytest

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

from fair_draws import PARAMS, Draws, applicants


@pytest.fixture(scope="module")
def project():
    return open_project("bias rca bounds")


@pytest.mark.parametrize("planted", [True, False], ids=["planted", "clean"])
def test_a_bias_segment_is_found_only_beyond_chance_of_the_bound(project, planted):
    from statsmodels.stats import proportion

    dataset = BiasDatasetBuilder.dataset(features=applicants(), label="approved", bias_params=PARAMS,
                                         cat_col=["region", "title"])
    draws = Draws(planted).fit(dataset.features_training, dataset.target_training)
    snapshot = project.snapshots.create(name=f"planted={planted}", dataset=dataset, bias_params=PARAMS,
                                        model=Model(model_architecture=draws, model_fitted=draws))
    segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds={"demographic_parity": (-0.1, 0.1)},
                                                         metric_filter=["demographic_parity"])
    validation = dataset.features_validation
    approved = draws.predict(validation) == 1
    privileged = np.asarray(dataset.protected_validation) == 0
    if not planted:
        # The whole table crossed the bound, within chance of it.
        gap = approved[privileged].mean() - approved[~privileged].mean()
        counts = [approved[privileged].sum(), privileged.sum(), approved[~privileged].sum(), (~privileged).sum()]
        assert gap > 0.1
        test = proportion.test_proportions_2indep(*counts, value=0.1, method="agresti-caffo", alternative="larger")
        assert test.pvalue > 0.05
        assert issues.empty, issues[["segment", "metric_value"]]
        return
    assert len(issues) == 1
    segment = segments[segments.name.astype(str) == str(issues.segment.iloc[0])].iloc[0]
    assert " ".join(segment.business_rule.split()) == "`region` == 2"
    rows = np.asarray(validation["region"]) == 2
    first, second = rows & privileged, rows & ~privileged
    assert issues.metric_value.iloc[0] == pytest.approx(approved[first].mean() - approved[second].mean())
    test = proportion.test_proportions_2indep(approved[first].sum(), first.sum(), approved[second].sum(), second.sum(),
                                   value=0.1, method="agresti-caffo", alternative="larger")
    assert test.pvalue < 0.05 / len(segments)



def test_a_region_that_its_parent_dilutes_within_chance_of_the_bound_is_found():
    """Planted in the poorer part of region 2 only: over all of region 2 the gap crosses 0.1
    within chance of it (the node is no finding), and the search splits it further, down to the
    poorer part, whose gap is beyond chance of the bound."""
    from statsmodels.stats import proportion

    dataset = BiasDatasetBuilder.dataset(features=applicants(20_000), label="approved", bias_params=PARAMS,
                                         cat_col=["region", "title"])
    draws = Draws(diluted=True).fit(dataset.features_training, dataset.target_training)
    snapshot = open_project("bias rca diluted").snapshots.create(
        name="diluted", dataset=dataset, bias_params=PARAMS, model=Model(model_architecture=draws, model_fitted=draws))
    segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds={"demographic_parity": (-0.1, 0.1)},
                                                         metric_filter=["demographic_parity"])
    validation = dataset.features_validation
    approved = draws.predict(validation) == 1
    privileged = np.asarray(dataset.protected_validation) == 0
    region = np.asarray(validation["region"]) == 2

    def gap_test(rows):
        first, second = rows & privileged, rows & ~privileged
        return proportion.test_proportions_2indep(approved[first].sum(), first.sum(), approved[second].sum(),
                                                  second.sum(), value=0.1, method="agresti-caffo",
                                                  alternative="larger")

    # All of region 2: past the bound, within chance of it at any level the search tests a
    # segment at (0.05 over some tens of segments and the root's hundreds of candidate splits).
    whole_region = gap_test(region)
    assert whole_region.diff > 0.1 and whole_region.pvalue > 1e-3
    assert len(issues) >= 1, segments.business_rule.tolist()
    masks = segments.set_index("name")["mask"]
    poorer = np.asarray(validation["income"]) < 45
    for name in issues.segment:
        rows = np.asarray(masks[name], dtype=bool)
        # Inside the plant, mostly, and beyond chance of the bound at the segment's own counts.
        assert (rows & region & poorer).sum() >= 0.8 * rows.sum(), segments.set_index("name").business_rule[name]
        assert gap_test(rows).pvalue < 0.05 / len(segments)
