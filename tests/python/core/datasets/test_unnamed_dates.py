"""A column of date-times or Python dates that the caller names in no kind list is a date feature:
never a category of the category scans, measured as instants by the drift, leakage and tree scans
through the dataset's measured features (its features and date features, in column order), while
`features` and `feature_names` leave the dates out as before. A kind the caller names wins."""

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core import models
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

PARAMS = BiasParams(protected="plan", privileged=["pro"], unprivileged=["basic", "plus"], positive_outcome_label=1,
                    negative_outcome_label=0)
ROWS = 3000
START = pd.Timestamp("2022-01-01")


def signups(rng, rows, shift_days=0):
    return START + pd.to_timedelta(rng.integers(0, 365, rows) + shift_days, unit="D")


def table(seed=0, rows=ROWS, shift_days=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "plan": rng.choice(["basic", "plus", "pro"], rows),
        "signup": pd.Series(signups(rng, rows, shift_days)),
        "income": rng.normal(50.0, 10.0, rows),
        "bought": (rng.random(rows) < 0.3).astype(int),
    })


def held_as(frame, form):
    frame = frame.copy()
    if form == "Python dates":
        frame["signup"] = pd.Series(frame["signup"].dt.date.to_numpy(), dtype=object)
    elif form == "zoned date-times":
        frame["signup"] = frame["signup"].dt.tz_localize("Europe/Berlin")
    return frame


FORMS = ["datetime64", "Python dates", "zoned date-times"]

KIND_CASES = [
    # how the column is held, the kind lists given, the kind the signup column gets
    ("datetime64", {}, "date"),
    ("Python dates", {}, "date"),
    ("zoned date-times", {}, "date"),
    ("datetime64", {"cat_col": ["plan", "signup"]}, "categorical"),
    ("datetime64", {"cont_col": ["income"]}, "date"),
    ("datetime64", {"date_col": ["signup"]}, "date"),
    ("Python dates", {"cat_col": ["plan", "signup"]}, "categorical"),
]


def kind_of(dataset, name):
    if name in dataset.date_feature_names:
        return "date"
    if name in dataset.categorical_features:
        return "categorical"
    return "continuous" if name in dataset.continuous_features else None


@pytest.mark.parametrize("form, named, kind", KIND_CASES)
@pytest.mark.parametrize("builder", [SimpleDatasetBuilder, BiasDatasetBuilder])
def test_an_unnamed_date_column_is_a_date_feature_and_a_named_kind_wins(builder, form, named, kind):
    frame = held_as(table(), form)
    extra = {"bias_params": PARAMS} if builder is BiasDatasetBuilder else {}
    dataset = builder.dataset(features=frame, label="bought", name="kinds", **named, **extra)
    assert kind_of(dataset, "signup") == kind
    assert kind_of(dataset, "income") == "continuous"
    # `feature_names` and `features` keep their meaning: date features are left out of them.
    assert ("signup" in dataset.feature_names) == (kind != "date")
    assert ("signup" in dataset.features_training.columns) == (kind != "date")
    # The measured features hold every feature but the ids, in the frame's column order.
    measured = [name for name in dataset.all_feature_names if name in dataset.measured_feature_names]
    assert list(dataset.measured_feature_names) == measured
    assert "signup" in dataset.measured_feature_names
    for split in ("", "_training", "_validation", "_testing"):
        view = getattr(dataset, f"measured_features{split}")
        assert list(view.columns) == list(dataset.measured_feature_names)
        assert len(view) == len(getattr(dataset, f"features{split}"))


def test_an_id_column_stays_out_of_the_measured_features():
    frame = table()
    frame.insert(0, "customer", [f"c{i}" for i in range(len(frame))])
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="bought", name="ids", id_col=["customer"])
    assert list(dataset.measured_feature_names) == ["plan", "signup", "income"]
    assert list(dataset.feature_names) == ["plan", "income"]


def snapshot_of(base, current, name):
    base = SimpleDatasetBuilder.dataset(features=base, label="bought", name="reference")
    current = SimpleDatasetBuilder.dataset(features=current, label="bought", name="current")
    return open_project("dates").snapshots.create(name=name, dataset=base, comparison_dataset=current, model=None)


def halves(form, shift_days=0):
    frame = held_as(table(seed=1, rows=2 * ROWS), form)
    rng = np.random.default_rng(7)
    order = rng.permutation(len(frame))
    first, second = frame.iloc[order[:ROWS]].reset_index(drop=True), frame.iloc[order[ROWS:]].reset_index(drop=True)
    if shift_days:
        second = held_as(table(seed=2, shift_days=shift_days), form)
    return first, second


def issue_features(issues):
    return set() if issues.empty else set(issues["feature"])


@pytest.mark.parametrize("form", FORMS)
def test_the_drift_scan_finds_shifted_signups_and_nothing_on_two_halves(library_file, form):
    planted = snapshot_of(*halves(form, shift_days=90), f"planted {form}")
    _, issues, _ = planted.scan_drift_metrics()
    assert "signup" in issue_features(issues)
    clean = snapshot_of(*halves(form), f"clean {form}")
    _, issues, _ = clean.scan_drift_metrics()
    assert issue_features(issues) == set()


@pytest.mark.parametrize("form", FORMS)
def test_the_category_scans_never_take_a_date_for_a_category(library_file, form):
    # Each half lacks some of the other's days: as categories they would be reported.
    clean = snapshot_of(*halves(form), f"categories {form}")
    for scan in ("scan_categorical_data_metrics", "unknown_missing_categories_scan"):
        _, issues, _ = getattr(clean, scan)()
        assert "signup" not in issue_features(issues), scan


def test_the_drift_tree_cuts_an_unnamed_date_where_the_plant_is(library_file):
    # The late signups' plans changed: the search cuts the date near the change.
    base, current = halves("datetime64")
    late = current["signup"] > pd.Timestamp("2022-09-01")
    current.loc[late & (np.random.default_rng(3).random(len(current)) < 0.7), "plan"] = "pro"
    snapshot = snapshot_of(base, current, "late plans")
    segments, issues, _ = snapshot.scan_drift_metrics_rca()
    assert "plan" in issue_features(issues)
    rules = dict(zip(segments["name"], segments["business_rule"]))
    cut = [rules[s] for s, f in zip(issues["segment"], issues["feature"]) if f == "plan" and "`signup` >" in rules[s]]
    assert cut


def test_the_accuracy_tree_cuts_a_date_the_model_never_sees(library_file):
    # The labels of the late signups are reversed; the model is fitted on income alone (the
    # dataset's features) and is wrong exactly there, which the tree finds by cutting the date.
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"signup": pd.Series(signups(rng, 2 * ROWS)), "income": rng.normal(50.0, 10.0, 2 * ROWS)})
    truth = (frame["income"] > 50).astype(int)
    late = frame["signup"] > pd.Timestamp("2022-09-01")
    frame["bought"] = np.where(late, 1 - truth, truth)
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="bought", name="late labels")
    assert list(dataset.features_training.columns) == ["income"]
    model = models.Model(DecisionTreeClassifier(max_depth=2, random_state=0)).fit(
        frame.loc[~late, ["income"]], frame.loc[~late, "bought"])
    snapshot = open_project("dates model").snapshots.create(name="model", dataset=dataset, model=model)
    segments, issues, _ = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                             thresholds={"accuracy": (0.6, 1.0)})
    rules = dict(zip(segments["name"], segments["business_rule"]))
    found = [rules[s] for s in issues["segment"]]
    assert found and all("`signup` >" in rule for rule in found), found
