"""The bias root-cause search on a model that approves by a draw fixed by each row's income, a
little more often (0.08) for the privileged: fair by a bound of 0.1 everywhere. Planted, the
model all but stops approving the unprivileged of region 2 (and approves those of region 0
more, so the whole table stays under the bound): region 2 is found, at the gap numpy measures
and beyond chance of 0.1 by statsmodels' Agresti-Caffo test, the whole-table bias scan's.

Clean, the whole table measured 0.102 on 1,600 validation rows, within chance of 0.1, and is
reported: the search tests only that the groups' rates differ, not that their gap lies past
the bound. Testing the crossing too clears it, but the trees stop at the first node past the
bound, where a small region's gap is diluted: the credit table's withdrawn approvals, seen as
0.169 over all of region 2 on 20,000 rows (p = 0.010 against 0.1), would be lost. Until a
node within chance of the bound is split further, the clean case is a known fault."""

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from statsmodels.stats import proportion

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
ROWS = 8000


class Draws(BaseEstimator, ClassifierMixin):
    """Approves where a draw fixed by the income lies under the row's chance of approval."""

    def __init__(self, planted=False):
        self.planted = planted

    def fit(self, features, labels):
        self.classes_ = np.array([0, 1])
        return self

    def predict(self, features):
        draw = np.modf(np.round(np.asarray(features["income"]) * 100) * 0.6180339887498949)[0]
        ms = np.asarray(features["title"]) == "ms"
        chance = np.where(ms, 0.46, 0.54)
        if self.planted:
            region = np.asarray(features["region"])
            chance = np.where(ms & (region == 2), 0.1, np.where(ms & (region == 0), 0.82, chance))
        return (draw < chance).astype(int)


def applicants():
    rng = np.random.default_rng(3)
    sex = rng.choice([0, 1], ROWS)
    frame = pd.DataFrame({"income": rng.normal(50, 15, ROWS).round(2), "age": rng.integers(18, 80, ROWS),
                          "region": rng.choice([0, 1, 2, 3], ROWS), "sex": sex,
                          "title": np.where(sex == 1, "ms", "mr")})
    frame["approved"] = (frame.income + rng.normal(0, 8, ROWS) > 50).astype(int)
    return frame


@pytest.fixture(scope="module")
def project():
    return open_project("bias rca bounds")


@pytest.mark.parametrize("planted", [True, pytest.param(False, marks=pytest.mark.xfail(
    strict=True, reason="a gap's crossing of its bound is not tested yet (see the module's note)"))],
    ids=["planted", "clean"])
def test_a_bias_segment_is_found_only_beyond_chance_of_the_bound(project, planted):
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
