"""Every scan of a snapshot on frames shaped as users' frames often are: a date index, a
MultiIndex or the gappy index a filter leaves; column names that mix numbers and texts, with
blanks, quotes and non-ASCII letters; a label of "yes"/"no" texts; a `boolean` feature with
gaps; a Categorical with a category no row uses.

The tables are the customer tables of the files test, planted and clean alike (see there),
shaped on their way into the builders. The drift searches answer as they do on the same tables
with every name a text: a column named by a number is written by its text in their rules."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.models.model import Model

import test_tables_read_from_files as files
from project_records import check_read_back_in_another_process, snapshots_made_once
from scan_plants import CASES, all_of, feature, issue, run, shown

NUMBER, TEXT, LABEL, GROUP = 'ténure "m"', "plan's tier", "churned?", "groupé"
CHARGES, CALLS, COPY = 7, "calls per week", 3
RENAMED = {"tenure": NUMBER, "plan": TEXT, "churned": LABEL, "charges": CHARGES, "calls": CALLS, "group": GROUP,
           "copied_label": COPY}
PARAMS = BiasParams(protected=GROUP, privileged=[0], unprivileged=[1], positive_outcome_label="yes",
                    negative_outcome_label="no")
NAMES = {"label": LABEL, "number": NUMBER, "text": TEXT}
UNUSED = "legacy"


def shaped(frame, index):
    """The table under odd names and dtypes, on the index `index` names."""
    out = frame.rename(columns=RENAMED)
    out[LABEL] = out[LABEL].map({0: "no", 1: "yes"})
    out["paperless"] = out["paperless"].astype("boolean")
    out.loc[out.index[::17], "paperless"] = pd.NA
    held = [value for value in pd.unique(out[TEXT].dropna()) if value not in files.PLANS]
    out[TEXT] = pd.Categorical(out[TEXT], categories=files.PLANS + [UNUSED] + sorted(held))
    rows_ = len(out)
    if index == "dates":
        out.index = pd.date_range("2021-01-01", periods=rows_, freq="D")
    elif index == "multi":
        halves = np.repeat(["north", "south"], (rows_ + 1) // 2)[:rows_]
        out.index = pd.MultiIndex.from_arrays([halves, np.arange(rows_)], names=["region", "row"])
    elif index == "gappy":
        out.index = np.arange(rows_) * 3 + 11
    return out


def as_texts(frame):
    return frame.set_axis([str(name) for name in frame.columns], axis=1)


class TextNamed:
    """A classifier over the frame's columns under text names, as scikit-learn wants them."""

    def __init__(self, inner):
        self.inner = inner

    def fit(self, features, label):
        self.inner.fit(as_texts(features), label)
        self.classes_ = self.inner.classes_
        return self

    def predict(self, features):
        return self.inner.predict(as_texts(features))

    def predict_proba(self, features):
        return self.inner.predict_proba(as_texts(features))


def fitted(features, label, texts=(TEXT,)):
    classifier = TextNamed(make_pipeline(
        ColumnTransformer([("numbers", SimpleImputer(), [NUMBER, str(CHARGES), CALLS]),
                           ("texts", make_pipeline(SimpleImputer(strategy="most_frequent"),
                                                   OneHotEncoder(handle_unknown="ignore")), list(texts))]),
        RandomForestClassifier(n_estimators=20, min_samples_leaf=10, random_state=0, n_jobs=2)))
    classifier.fit(features, label)
    return Model(model_architecture=classifier, model_fitted=classifier)


def sparse(frame):
    """The files test's mostly empty table, the group emptied too: a label of texts has no
    zeros to count."""
    emptied = files.sparse(frame)
    gone = np.random.default_rng(12).random(len(emptied)) < 0.99
    emptied["group"] = emptied["group"].where(~gone, 0)
    return emptied


def make_snapshots(project, index, planted, seed=0):
    return files.planted_snapshots(
        project, f"{index} {'planted' if planted else 'clean'} {seed}", planted, files.customers(seed=seed),
        lambda frame: shaped(frame, index), LABEL,
        lambda features, label, extra: fitted(features, label, (TEXT,) + ((extra,) if extra else ())), PARAMS, sparse)


@pytest.fixture(scope="module")
def snapshots(tmp_path_factory):
    with snapshots_made_once(tmp_path_factory.mktemp("library"), "frames of many shapes", make_snapshots) as of:
        yield of


SEARCHES = ["scan_drift_metrics_rca", "scan_target_drift_metrics_rca", "scan_concept_drift_metrics_rca"]
INDEXES = ["dates", "multi", "gappy"]
# The copy of the label is named by the number 3 here; the expectation suite reads "amount".
PLANTS = {"scan_target_leakage": feature(str(COPY)), "scan_target_leakage_comparison": feature(str(COPY)),
          "scan_leakage": feature("mirror", str(COPY)),
          "scan_data_issues": all_of(issue("unrecognized_category"), feature("{text}"))}
SCANNED = [(operation, snapshot, arguments, PLANTS.get(operation, plant)) for operation, snapshot, arguments, plant in CASES]


@pytest.mark.parametrize("index", INDEXES)
@pytest.mark.parametrize("operation, snapshot, arguments, plant", SCANNED, ids=[case[0] for case in SCANNED])
def test_a_planted_pair_names_its_plant(snapshots, index, operation, snapshot, arguments, plant):
    _, issues, _ = run(snapshots(index, True), snapshot, operation, arguments)
    assert plant(issues, NAMES), shown(issues)


@pytest.mark.parametrize("index", INDEXES)
@pytest.mark.parametrize("operation, snapshot, arguments, plant", SCANNED, ids=[case[0] for case in SCANNED])
def test_a_clean_pair_has_no_finding(snapshots, index, operation, snapshot, arguments, plant):
    _, issues, _ = run(snapshots(index, False), snapshot, operation, arguments)
    assert issues.empty, shown(issues)


QUICK = ["scan_drift_metrics", "scan_target_drift_metrics", "scan_distribution_change", "scan_outliers",
         "scan_missing_data", "scan_duplicate_rows", "unknown_missing_categories_scan", "scan_data_issues",
         "scan_categorical_data_metrics", "scan_target_leakage"]


@pytest.mark.parametrize("seed", [1, 2])
def test_clean_tables_of_other_seeds_have_no_finding_and_two_runs_agree(snapshots, seed):
    made = snapshots("gappy", False, seed)
    for operation in QUICK:
        first, second = (run(made, "pair", operation, {})[1] for _ in range(2))
        assert first.empty, (operation, shown(first))
        assert len(second) == 0, operation


def answers(made, operation):
    _, issues, aggregates = run(made, "pair", operation, {})
    values = issues["measure_value"].astype(float).round(9).fillna(-1.0) if "measure_value" in issues else []
    return (sorted(zip(issues["name"], issues["feature"].astype(str), values)),
            sorted(zip(aggregates["name"], aggregates["issues_found"].astype(int))))


@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
@pytest.mark.parametrize("seed", [1, 3])
def test_the_index_changes_no_answer(snapshots, seed, planted):
    found = {index: {operation: answers(snapshots(index, planted, seed), operation) for operation in QUICK}
             for index in INDEXES + ["range"]}
    for index in INDEXES:
        assert found[index] == found["range"], index


def test_names_and_dtypes_keep_their_kinds(snapshots):
    dataset = snapshots("dates", True)["pair"].dataset
    assert CHARGES in dataset.continuous_features and NUMBER in dataset.continuous_features
    assert COPY in dataset.categorical_features and TEXT in dataset.categorical_features
    assert "paperless" in dataset.categorical_features
    assert UNUSED in list(dataset.features_training[TEXT].cat.categories)


def findings(answer):
    """A search's segments (rule, rows, its row mask) and issues (name, feature as text, measure,
    value, the rule of its segment), as sets: the order of the features decides the labels."""
    segments, issues, _ = answer
    rules = dict(zip(segments["name"], segments["business_rule"]))
    return ({(rule, int(count), tuple(mask)) for rule, count, mask in
             zip(segments["business_rule"], segments["number_of_samples"], segments["mask"])},
            {(name, str(feature), str(measure), round(float(value), 9), rules[segment]) for name, feature, measure,
             value, segment in zip(issues["name"], issues["feature"], issues["measure"], issues["measure_value"],
                                   issues["segment"])})


@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
def test_the_drift_searches_answer_as_on_the_same_tables_under_text_names(snapshots, planted):
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.projects import open as open_project

    numbered = snapshots("dates", planted)["pair"]
    first, second = files.halves(files.customers(seed=0))
    halves = (files.planted_base(first), files.planted_comparison(second)) if planted else (first, second)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        base, comparison = (SimpleDatasetBuilder.dataset(features=as_texts(shaped(half, "dates")), label=LABEL)
                            for half in halves)
        texts = open_project("frames of many shapes").snapshots.create(
            name=f"text names {planted}", dataset=base, comparison_dataset=comparison, model=None)
    assert CHARGES in numbered.dataset.feature_names and str(CHARGES) in texts.dataset.feature_names
    for operation in SEARCHES:
        answers = [findings(run({"pair": snapshot}, "pair", operation, {})) for snapshot in (numbered, texts)]
        assert answers[0] == answers[1], operation
        assert any(f"`{CHARGES}` " in rule for rule, _, _ in answers[0][0]), operation
        assert bool(answers[0][1]) == planted, operation


@pytest.mark.parametrize("index", INDEXES)
def test_a_second_process_reads_every_scan_of_the_pair_as_it_was_answered(snapshots, index):
    pair = [case for case in SCANNED if case[1] == "pair"]
    check_read_back_in_another_process("frames of many shapes", snapshots(index, True), pair, run)
