"""The bias root-cause search over a scikit-learn pipeline of a loan table, searched with every
bias metric as a user calls it. Planted, women in the East are approved 15 % of the time: the
model, which reads a proxy of the protected attribute, all but never approves them there, a gap
of about 0.6 on some 300 validation rows, while over the whole table the gap (about 0.17 on 1,200
rows) is past the bound of 0.1 within chance of it at the level the whole-table bias scan tests
each of its metrics at. The search names the East, and the whole table is reported by neither
scan. Clean, the proxy is a coin toss and the model is blind to the protected attribute: on
several tables nothing is reported, and the whole table's verdict is the bias scan's."""

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder
from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

PARAMS = BiasParams(protected="gender", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)
THRESHOLDS = {"demographic_parity": (-0.1, 0.1)}


def loans(planted, seed, rows=6000):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "gender": rng.choice(["F", "M"], rows),
        "region": rng.choice(["North", "South", "East", "West"], rows),
        "income": pd.array(rng.lognormal(10.5, 0.4, rows).round(), dtype="Int64"),
        "years": rng.integers(0, 30, rows),
        "purpose": pd.Categorical(rng.choice(["car", "home", "study"], rows)),
    })
    frame.loc[rng.random(rows) < 0.04, "income"] = pd.NA
    income = frame.income.astype(float).fillna(36000)
    frame["approved"] = ((income > 30000) ^ (rng.random(rows) < 0.1)).astype(int)
    if planted:
        east_women = (frame.region == "East") & (frame.gender == "F")
        frame.loc[east_women, "approved"] = (rng.random(east_women.sum()) < 0.15).astype(int)
        frame["title_code"] = np.where(frame.gender == "F", 1, 0) ^ (rng.random(rows) < 0.05)
    else:
        frame["title_code"] = rng.integers(0, 2, rows)
    return frame


def snapshot_of(project, planted, seed):
    frame = loans(planted, seed)
    model = make_pipeline(
        make_column_transformer((OneHotEncoder(handle_unknown="ignore"), ["region", "purpose"]),
                                (SimpleImputer(), ["income"]), remainder="passthrough"),
        DecisionTreeClassifier(max_depth=6, min_samples_leaf=40, random_state=0))
    model.fit(frame.drop(columns=["approved", "gender"]), frame.approved)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS)
    return project.snapshots.create(name=f"planted={planted} seed={seed}", bias_params=PARAMS, dataset=dataset,
                                    model=Model(model_architecture=model, model_fitted=model))


@pytest.fixture(scope="module")
def project():
    return open_project("bias rca diluted root")


def gap_test(snapshot, rows=None):
    from statsmodels.stats import proportion

    dataset = snapshot.dataset
    features = pd.DataFrame(dataset.features_validation, columns=dataset.feature_names)
    approved = np.asarray(snapshot.model.model_fitted.predict(features)) == 1
    women = np.asarray(dataset.protected_validation) == "F"
    rows = np.ones(len(approved), bool) if rows is None else rows(features)
    men, women = rows & ~women, rows & women
    return proportion.test_proportions_2indep(approved[men].sum(), men.sum(), approved[women].sum(), women.sum(),
                                              value=0.1, method="agresti-caffo", alternative="larger")


def named_segments(segments, issues):
    rules = segments.set_index(segments.name.astype(str)).business_rule
    return {" ".join(rules[str(name)].split()): value for name, value in zip(issues.segment, issues.metric_value)}


def east(features):
    return features.region.to_numpy() == "East"


def test_a_region_the_whole_table_dilutes_within_chance_is_named(project):
    snapshot = snapshot_of(project, True, 13)
    segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds=THRESHOLDS)
    _, scan_issues, scan_aggregates = snapshot.scan_bias_metrics(thresholds=THRESHOLDS)
    whole = gap_test(snapshot)
    tested = len(scan_aggregates)
    # Past the bound over all rows, within chance of it among the metrics the scans test.
    assert whole.diff > 0.1 and 0.05 / tested < whole.pvalue < 0.05
    assert scan_issues.empty
    assert set(issues.name) == {"demographic_parity_RCA_above_threshold"}
    named = named_segments(segments, issues)
    assert list(named) == ['`region` == "East"'], named
    in_east = gap_test(snapshot, east)
    assert named['`region` == "East"'] == pytest.approx(in_east.diff)
    assert in_east.pvalue < 0.05 / (tested * len(segments))


def test_a_whole_table_beyond_chance_is_the_finding_and_the_granular_search_names_the_region(project):
    snapshot = snapshot_of(project, True, 11)
    _, scan_issues, scan_aggregates = snapshot.scan_bias_metrics(thresholds=THRESHOLDS)
    whole = gap_test(snapshot)
    assert whole.pvalue < 0.05 / len(scan_aggregates)
    assert set(scan_issues.metric) == {"demographic_parity"}
    segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds=THRESHOLDS)
    # The whole table crosses the bound beyond chance: the search stops there, as the scan.
    assert named_segments(segments, issues) == {"all": pytest.approx(whole.diff)}
    segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds=THRESHOLDS, find_most_granular=True)
    # Past the reported nodes too: the East and parts of it (the whole table, tested among
    # all the segments grown, is no finding there).
    named = named_segments(segments, issues)
    assert '`region` == "East"' in named, named
    assert all('`region` == "East"' in rule for rule in named), named


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_a_model_blind_to_the_protected_attribute_has_no_bias_segment(project, seed):
    snapshot = snapshot_of(project, False, seed)
    segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds=THRESHOLDS)
    _, scan_issues, _ = snapshot.scan_bias_metrics(thresholds=THRESHOLDS)
    assert issues.empty, [(segments.set_index("name").business_rule[n], v)
                          for n, v in zip(issues.segment, issues.metric_value)]
    assert scan_issues.empty
