"""Segment findings that chance explains are not reported. A credit table of 2x10^4 rows with
`sex` protected, in two forms drawn from their own seeds: planted (a mirror of `sex`, the
unprivileged group's approvals withdrawn in region 2 and the age band 30-44) and a clean
control of the same shape. Each bias-source scan mode finds each plant and nothing on the
control; the tests behind the findings agree with scipy's."""

import numpy as np
import pandas as pd
import pytest
import scipy.stats
from sklearn.ensemble import RandomForestClassifier

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

import planted_credit
from planted_credit import PARAMS, planted_rows

ROWS = 20_000


def credit(planted, seed):
    return planted_credit.credit(ROWS, planted, seed)


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    from pellar_navlet.core.db.models import session as module

    previous = module.get_dsn()
    module._use_dsn(f"sqlite:///{tmp_path_factory.mktemp('library') / 'library.db'}")
    factory = module.get_session()
    project = open_project("findings")
    found = {}
    for name, planted, seed in (("planted", True, 0), ("control", False, 1)):
        dataset = BiasDatasetBuilder.dataset(features=credit(planted, seed), label="approved", bias_params=PARAMS,
                                             cat_col=["region"])
        classifier = RandomForestClassifier(n_estimators=20, min_samples_leaf=20, random_state=0, n_jobs=2)
        classifier.fit(dataset.features_training, dataset.target_training)
        snapshot = project.snapshots.create(name=name, dataset=dataset, bias_params=PARAMS,
                                            model=Model(model_architecture=classifier, model_fitted=classifier))
        for auto in (False, True):
            found[name, auto] = (snapshot,) + tuple(snapshot.scan_bias_sources(auto=auto))
    yield found
    factory.close()
    module._use_dsn(previous)


CASES = [
    # table, auto, what must be found (None: no finding at all)
    ("control", False, None),
    ("control", True, None),
    ("planted", False, "proxy and skewed clusters"),
    ("planted", True, "proxy and skewed region-age segment"),
]


@pytest.mark.parametrize("table, auto, plant", CASES, ids=[f"{c[0]}-auto={c[1]}" for c in CASES])
def test_bias_sources_find_each_plant_and_nothing_on_the_control(scans, table, auto, plant):
    snapshot, segments, issues, _ = scans[table, auto]
    if plant is None:
        assert issues.empty, issues[["name", "feature", "segment"]].to_string()
        # The segments are all still listed.
        assert len(segments) > 1
        return
    assert set(issues[issues.name == "proxy_issue"].feature) == {"mirror"}
    skewed = issues[issues.name == "skewed_unpriv_sample"].segment
    assert len(skewed) > 0
    if auto:
        rules = segments.set_index("name").business_rule
        assert any("`region` == 2" in rules[s] and "`age`" in rules[s] for s in skewed)
    else:
        masks = segments.set_index("name")["mask"]
        plant_rows = planted_rows(snapshot.dataset.features_training, snapshot.dataset.protected_training)
        flagged = np.logical_or.reduce([np.asarray(masks[s]) for s in skewed])
        assert plant_rows[flagged].mean() > 2 * plant_rows.mean()


@pytest.mark.parametrize("auto", [False, True])
def test_every_skew_finding_passes_scipys_test_at_the_runs_level(scans, auto):
    """The skew findings are the segments whose two groups' approval rates differ beyond chance:
    scipy's chi-square of homogeneity (no continuity correction) rejects at 0.05 over the
    number of segments, and every cluster whose rates pass that test and cross the skew
    threshold is a finding. A segment a tree chose among many candidate sides is tested at
    that level divided by the sides compared on the way to it, so in the automatic mode a
    segment passing the test at the run's level alone need not be a finding."""
    snapshot, segments, issues, _ = scans["planted", auto]
    dataset = snapshot.dataset
    approved = np.asarray(dataset.target_training)
    sex = np.asarray(dataset.protected_training)
    masks = segments.set_index("name")["mask"]
    level = 0.05 / len(masks)
    skewed = set(issues[issues.name.isin(["skewed_unpriv_sample", "skewed_priv_sample"])].segment)
    checked = 0
    for name, mask in masks.items():
        rows = np.asarray(mask, dtype=bool)
        table = [[((sex == g) & rows & (approved == 1)).sum(), ((sex == g) & rows & (approved == 0)).sum()]
                 for g in (0, 1)]
        rates = [t[0] / max(t[0] + t[1], 1) for t in table]
        expected = scipy.stats.contingency.expected_freq(np.asarray(table) + 0.0)
        if min(t[0] + t[1] for t in table) == 0 or (expected < 5).any() or min(map(min, table)) == 0:
            continue
        pvalue = scipy.stats.chi2_contingency(table, correction=False).pvalue
        is_skew = abs(rates[0] - rates[1]) > 0.2
        share = (table[0][0] + table[0][1]) / rows.sum()
        if 0.2 <= share <= 0.8:  # not a low-sample verdict instead
            beyond_chance = is_skew and pvalue < level
            if auto:
                assert beyond_chance or name not in skewed, (name, rates, pvalue, level)
            else:
                assert (name in skewed) == beyond_chance, (name, rates, pvalue, level)
            checked += 1
    assert checked > 0


def signups(seed, planted):
    """A churn-like table with a signup date; planted: the east region's signups four months later."""
    rng = np.random.default_rng(seed)
    region = rng.choice(["east", "west", "north", "south"], ROWS)
    signup = pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 365, ROWS), unit="D")
    if planted:
        signup = pd.DatetimeIndex(np.where(region == "east", signup + pd.Timedelta(days=120), signup))
    return pd.DataFrame({"region": region, "age": rng.integers(18, 80, ROWS), "income": rng.normal(50, 10, ROWS),
                         "signup": pd.Series(signup), "churned": np.where(rng.random(ROWS) < 0.3, "yes", "no")})


DRIFT_CASES = [
    # seeds of the two tables, planted, features that must have a finding (empty: none at all)
    ((10, 11), False, set()),
    ((12, 13), False, set()),
    ((14, 15), True, {"signup"}),
]


@pytest.mark.parametrize("seeds, planted, found", DRIFT_CASES, ids=["clean-a", "clean-b", "planted-signup"])
def test_the_drift_tree_finds_the_shifted_dates_and_nothing_on_a_clean_pair(library_file, seeds, planted, found):
    """The KS tree picks each split as the smallest p-value among hundreds of candidates; its
    findings are tested with the candidates counted, so a clean pair of 2x10^4 rows has none."""
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder

    base = SimpleDatasetBuilder.dataset(features=signups(seeds[0], False), label="churned", name="reference")
    current = SimpleDatasetBuilder.dataset(features=signups(seeds[1], planted), label="churned", name="current")
    snapshot = open_project("signups").snapshots.create(name=str(seeds), dataset=base, comparison_dataset=current,
                                                       model=None)
    _, issues, _ = snapshot.scan_drift_metrics_rca(features=["age", "income", "signup"],
                                                   drift_measures=["kolmogorov_smirnov"])
    if not found:
        assert issues.empty, issues[["name", "feature", "segment", "measure_value"]].to_string()
    else:
        assert found <= set(issues.feature)


def scores(seed, planted):
    """A numeric score rising with income; planted: raised by 1.5 in region 2 and ages 30-44."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"income": rng.normal(50, 15, ROWS).round(2), "age": rng.integers(18, 80, ROWS),
                      "region": rng.choice([0, 1, 2, 3], ROWS)})
    y = x.income / 15 + rng.normal(0, 1, ROWS)
    if planted:
        y = y + np.where((x.region == 2) & (x.age >= 30) & (x.age < 45), 1.5, 0.0)
    return x, pd.Series(y, name="y")


@pytest.mark.parametrize("seed, planted", [(1, False), (2, False), (0, True)], ids=["clean-a", "clean-b", "planted"])
def test_the_eda_summary_ranks_the_plant_first_and_lists_nothing_on_a_clean_table(seed, planted):
    """The KS tree's summary rows are findings: on a clean table of 2x10^4 rows none (no age band
    that chance explains), on the planted one the plant first, its p-value scipy's ks_2samp of
    the segment's scores against the table's."""
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.pipelines import BiasEDAPipeline

    x, y = scores(seed, planted)
    dataset = SimplePandasDataset(x_train=x, y_train=y, feature_names=list(x.columns), categorical_features=["region"],
                                  continuous_features=["income", "age"], target_name="y", target_categorical=False)
    pipeline = BiasEDAPipeline(dataset, sensitive_features=["age", "region"], min_samples=200)
    pipeline.run()
    summary = pipeline.get_EDA_summary()
    if not planted:
        assert summary.empty, summary[["segment", "sample_size", "pvalue"]].to_string()
        return
    top = summary.iloc[0]
    assert "region" in top.segment and "age" in top.segment
    chosen = np.asarray(top.segment_mask, dtype=bool)
    plant = ((x.region == 2) & (x.age >= 30) & (x.age < 45)).to_numpy()
    assert plant[chosen].mean() > 0.9 and chosen[plant].mean() > 0.9
    for row in summary.itertuples():
        reference = scipy.stats.ks_2samp(y.to_numpy()[np.asarray(row.segment_mask, dtype=bool)], y.to_numpy()).pvalue
        assert row.pvalue == pytest.approx(reference, rel=1e-6)
