"""Every scan of a snapshot on three real tables nobody here wrote, the data sets statsmodels ships
(they load offline): the 1996 American National Election survey (944 voters), Fair's survey of
extramarital affairs (6,366 women, 1,200 of them drawn here) and the RAND health insurance
experiment (20,190 person-years, 1,200 drawn here). Each is given text categories (the coded
answers as their words), a 0/1 label and a 0/1 protected attribute, as a user would prepare it.

Clean pair: the table split into two random halves, a base and a comparison (or the other
snapshot), with a model fitted on the base. Every finding on it must be one the table itself
holds, never one chance explains: the comparisons of the two halves find nothing, and the
findings of one table are listed with what in the table makes them (`REAL`).

Planted pair: the same halves with faults planted: in the comparison, one number shifted by a
standard deviation, a text category the base never had and the labels inverted where the text
column holds its most frequent words (60% of the rows); in the base, a column 95% empty,
extreme values, duplicated rows, capitals in a text column, a copy of the label, a mirror of the
protected attribute, nine in ten of the unprivileged group's positive labels withdrawn (the bias
scans), the labels inverted where those text categories hold (the stale model of the accuracy scans)
and, in a copy, every cell 96% empty (the sparsity scan). The scans of one table's model (accuracy,
bias, bias sources, leakage) run on the whole table, as its validation rows are few."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

from project_records import snapshots_made_once
from scan_plants import CASES, PARAMS, run, shown
from text_columns import is_text


def datasets():
    """statsmodels' data sets, imported by the tests that read them rather than at every worker's collection."""
    return pytest.importorskip("statsmodels.api").datasets


ROWS = 1200

PARTY = ["strong democrat", "weak democrat", "independent democrat", "independent", "independent republican",
         "weak republican", "strong republican"]
SCHOOLING = ["grade school", "some high school", "high school", "some college", "college", "associate",
             "graduate"]
OCCUPATION = ["student", "farming", "white collar", "teacher", "managerial", "professional"]
RELIGIOUS = ["not", "mildly", "fairly", "strongly"]


def survey():
    """anes96: the vote (1: Dole), the party and schooling as words, 50 or older as the group."""
    raw = datasets().anes96.load_pandas().data
    return pd.DataFrame({
        "popul": raw.popul, "TVnews": raw.TVnews, "selfLR": raw.selfLR, "ClinLR": raw.ClinLR,
        "DoleLR": raw.DoleLR, "income": raw.income,
        "party": raw.PID.astype(int).map(dict(enumerate(PARTY))).astype(object),
        "schooling": raw.educ.astype(int).map(dict(enumerate(SCHOOLING, 1))).astype(object),
        "group": (raw.age >= 50).astype(int), "voted_dole": raw.vote.astype(int)})


def affairs(rows=ROWS):
    """fair: any affair as the label, occupation and religiousness as words, 32 or older as the group."""
    raw = datasets().fair.load_pandas().data.sample(rows, random_state=0).reset_index(drop=True)
    return pd.DataFrame({
        "rate_marriage": raw.rate_marriage, "children": raw.children, "educ": raw.educ,
        "occupation": raw.occupation.astype(int).map(dict(enumerate(OCCUPATION, 1))).astype(object),
        "religious": raw.religious.astype(int).map(dict(enumerate(RELIGIOUS, 1))).astype(object),
        "occupation_husb": raw.occupation_husb,
        "group": (raw.age >= 32).astype(int), "affair": (raw.affairs > 0).astype(int)})


def insurance(rows=ROWS):
    """randhie: any visit to a doctor as the label, self-rated health as a word, a physical
    limitation as the group."""
    raw = datasets().randhie.load_pandas().data.sample(rows, random_state=0).reset_index(drop=True)
    health = np.select([raw.hlthg == 1, raw.hlthf == 1, raw.hlthp == 1], ["good", "fair", "poor"], "excellent")
    return pd.DataFrame({
        "lncoins": raw.lncoins, "idp": raw.idp, "lpi": raw.lpi, "fmde": raw.fmde, "disea": raw.disea,
        "health": health.astype(object), "group": (raw.physlm > 0).astype(int),
        "visited": (raw.mdvis > 0).astype(int)})


# name: (table, label, the number shifted, the text column).
TABLES = {"survey": (survey, "voted_dole", "selfLR", "party"),
          "affairs": (affairs, "affair", "rate_marriage", "occupation"),
          "insurance": (insurance, "visited", "lncoins", "health")}


def halves(frame, seed=1):
    order = np.random.default_rng(seed).permutation(len(frame))
    middle = len(frame) // 2
    return (frame.iloc[order[:middle]].reset_index(drop=True), frame.iloc[order[middle:]].reset_index(drop=True))


def planted_base(frame, label, text):
    rng = np.random.default_rng(5)
    base = frame.copy()
    rows = len(base)
    base["notes"] = rng.normal(10.0, 1.0, rows).round(3)
    base.loc[rng.random(rows) < 0.95, "notes"] = np.nan
    base["amount"] = rng.normal(100.0, 5.0, rows).round(2)
    base.loc[rng.choice(rows, rows // 100, replace=False), "amount"] = 5000.0
    capitalised = rng.random(rows) < 0.1
    base.loc[capitalised, text] = base.loc[capitalised, text].str.upper()
    base["copied_label"] = base[label].map({0: "no", 1: "yes"}).astype(object)
    base["mirror"] = np.where((base.group == 1) ^ (rng.random(rows) < 0.01), "a", "b").astype(object)
    copies = rng.choice(rows, 2 * (rows // 40), replace=False)
    base.iloc[copies[1::2]] = base.iloc[copies[::2]].to_numpy()
    return base


def planted_comparison(frame, label, number, text):
    other = inverted(frame, label, text)
    other[number] = other[number] + other[number].std()
    rng = np.random.default_rng(6)
    new = rng.random(len(other)) < 0.1
    other.loc[new, text] = rng.choice(["unheard of", "never seen"], new.sum())
    return other


def clean_extras(frame, seed=5):
    """The columns the planted base has, without their faults, so that both pairs hold the same columns."""
    rng = np.random.default_rng(seed)
    extra = frame.copy()
    extra["notes"] = rng.normal(10.0, 1.0, len(extra)).round(3)
    extra["amount"] = rng.normal(100.0, 5.0, len(extra)).round(2)
    extra["copied_label"] = rng.choice(["no", "yes"], len(extra)).astype(object)
    extra["mirror"] = rng.choice(["a", "b"], len(extra)).astype(object)
    return extra


def sparse(frame, label):
    """Every cell but the label's 96% empty."""
    rng = np.random.default_rng(11)
    emptied = frame.copy()
    for column in emptied.columns.drop([label, "group"]):
        gone = rng.random(len(emptied)) < 0.96
        emptied[column] = emptied[column].where(~gone, None if is_text(emptied[column]) else 0)
    return emptied


def withdrawn(frame, label):
    """Nine in ten of the unprivileged group's positives withdrawn: a bias the labels (and the
    model, through the mirror of the group) show."""
    biased = frame.copy()
    chosen = (biased.group == 1) & (biased[label] == 1) & (np.random.default_rng(8).random(len(biased)) < 0.9)
    biased.loc[chosen, label] = 0
    return biased


def inverted(frame, label, text):
    """Labels inverted where the text column holds one of its most frequent words, which
    together hold at least 60% of the rows."""
    stale = frame.copy()
    shares = stale[text].value_counts(normalize=True).cumsum()
    words = list(shares.index[: int((shares < 0.6).sum()) + 1])
    where = stale[text].isin(words)
    stale.loc[where, label] = 1 - stale.loc[where, label]
    return stale


def fitted(features, label):
    texts = [c for c in features.columns if is_text(features[c])]
    numbers = [c for c in features.columns if c not in texts]
    classifier = make_pipeline(
        ColumnTransformer([("numbers", SimpleImputer(), numbers),
                           ("texts", make_pipeline(SimpleImputer(strategy="constant", fill_value="none"),
                                                   OneHotEncoder(handle_unknown="ignore")), texts)]),
        RandomForestClassifier(n_estimators=20, min_samples_leaf=10, random_state=0, n_jobs=2))
    classifier.fit(features, label)
    return Model(model_architecture=classifier, model_fitted=classifier)


def make_snapshots(project, name, planted):
    table, label, number, text = TABLES[name]
    first, second = halves(table())
    if planted:
        base = planted_base(first, label, text)
        comparison = planted_comparison(clean_extras(second, 6), label, number, text)
    else:
        base, comparison = clean_extras(first), clean_extras(second, 6)
    key = f"{name} {'planted' if planted else 'clean'}"
    plain = [c for c in base.columns if c != "group"]
    dataset = SimpleDatasetBuilder.dataset(features=base[plain], label=label, name="base")
    model_columns = [c for c in table().columns if c not in (label, "group")]
    original = SimpleDatasetBuilder.dataset(features=clean_extras(first)[plain], label=label, name="original")
    model = fitted(original.features_training[model_columns], original.target_training)

    def create(part, **parts):
        return project.snapshots.create(name=f"{key} {part}", **parts)

    made = {"pair": create("pair", dataset=dataset, model=model, comparison_dataset=SimpleDatasetBuilder.dataset(
        features=comparison[plain], label=label, name="comparison"))}
    made["other"] = create("other", model=None, dataset=SimpleDatasetBuilder.dataset(
        features=comparison[plain], label=label, name="other"))
    # The scans of one table's model read its validation rows: they run on the whole table.
    whole = table()
    stale = inverted(clean_extras(whole), label, text) if planted else clean_extras(whole)
    made["stale"] = create("stale", model=model, dataset=SimpleDatasetBuilder.dataset(
        features=stale[plain], label=label, name="stale"))
    made["sparse"] = create("sparse", model=None, dataset=SimpleDatasetBuilder.dataset(
        features=sparse(base, label)[plain], label=label, name="sparse")) if planted else made["pair"]
    fair = withdrawn(planted_base(whole, label, text), label) if planted else clean_extras(whole)
    bias = BiasDatasetBuilder.dataset(features=fair, label=label, bias_params=PARAMS,
                                      cat_col=[c for c in fair.columns if is_text(fair[c])])
    made["bias"] = create("bias", dataset=bias, model=fitted(bias.features_training, bias.target_training),
                          bias_params=PARAMS)
    return made


@pytest.fixture(scope="module")
def snapshots(tmp_path_factory):
    with snapshots_made_once(tmp_path_factory.mktemp("library"), "real tables", make_snapshots) as of:
        yield of


# Findings of a clean pair that the table itself holds, not chance: (table, operation) -> what.
TPR = "the forest finds a third of the women with an affair (true-positive rate 0.33, far beyond chance of 0.5)"
TNR = "the forest rarely predicts no visit on a label nine in ten positive (true-negative rate 0.16, 6 of 37)"
# The k-means cluster of the rows with the fewest chronic diseases holds 67 of 71 without a
# physical limitation; over the whole table the rows with as few diseases hold 305 of 341
# (0.89, beyond the 0.8 bound: binomial p 2e-6).
HEALTHY = "few chronic diseases, few physical limitations: a cluster's low unprivileged sample"
REAL = {
    ("affairs", "scan_accuracy_metrics"): TPR,
    ("affairs", "scan_accuracy_metrics_rca"): TPR,
    ("insurance", "scan_accuracy_metrics"): TNR,
    ("insurance", "scan_accuracy_metrics_rca"): TNR,
    ("insurance", "scan_bias_sources"): HEALTHY,
}
# What other scans still get wrong on these tables (not findings of the table):
KNOWN_CLEAN = {}
KNOWN_PLANTED = {}


def names_of(name):
    _, label, number, text = TABLES[name]
    return {"label": label, "number": number, "text": text}


def test_the_table_covers_every_scan_operation_of_a_snapshot():
    import test_ordinary_table_results as ordinary

    assert [c[0] for c in CASES] == [o[1] for o in ordinary.OPERATIONS]


def marked(name, case, known):
    reason = known.get((name, case[0]))
    return pytest.param(name, *case, id=f"{name}-{case[0]}",
                        marks=pytest.mark.xfail(reason=reason, strict=True) if reason else ())


CLEAN = [marked(name, case, {**REAL, **KNOWN_CLEAN}) for name in TABLES for case in CASES]
PLANTED = [marked(name, case, KNOWN_PLANTED) for name in TABLES for case in CASES]


@pytest.mark.parametrize("name, operation, snapshot, arguments, plant", CLEAN)
def test_a_clean_pair_has_no_finding(snapshots, name, operation, snapshot, arguments, plant):
    _, issues, _ = run(snapshots(name, False), snapshot, operation, arguments)
    assert issues.empty, shown(issues)


@pytest.mark.parametrize("name, operation, snapshot, arguments, plant", PLANTED)
def test_a_planted_pair_names_its_plant(snapshots, name, operation, snapshot, arguments, plant):
    _, issues, _ = run(snapshots(name, True), snapshot, operation, arguments)
    assert plant(issues, names_of(name)), shown(issues)


# scan_leakage measures the Pearson coefficient of each feature (texts on the codes of their
# sorted values) with the label and with the protected attribute over one segment, the training
# rows, held to the smallest segment of the table's size (2% of its rows): the plants are
# reported on a few hundred training rows as on a thousand, and the clean table is quiet on all.
@pytest.mark.parametrize("name", ["affairs", "insurance"])
@pytest.mark.parametrize("rows, training", [(400, 320), (1200, 960), (1250, 1000)])
@pytest.mark.parametrize("planted", [True, False], ids=["planted", "clean"])
def test_scan_leakage_reports_the_plants_of_a_table_of_any_size(snapshots, name, rows, training, planted):
    # `snapshots` holds the library file and the project.
    table, label, _, text = TABLES[name]
    whole = table(rows)
    frame = planted_base(whole, label, text) if planted else clean_extras(whole)
    bias = BiasDatasetBuilder.dataset(features=frame, label=label, bias_params=PARAMS,
                                      cat_col=[c for c in frame.columns if is_text(frame[c])])
    assert bias.number_of_training_samples == training
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        snapshot = open_project("real tables").snapshots.create(
            name=f"leakage {name} {rows} {'planted' if planted else 'clean'}", dataset=bias,
            model=fitted(bias.features_training, bias.target_training), bias_params=PARAMS)
        _, issues, aggregates = snapshot.scan_leakage()
    features = len(bias.feature_names)
    found = sorted(zip(issues["name"], issues["feature"]))
    expected = [("demographic_leakage_issue", "mirror"), ("target_leakage_issue", "copied_label")]
    assert found == (expected if planted else []), shown(issues)
    assert list(aggregates["total_issues_tested"]) == [features, features]
    if found:
        mirror = issues.set_index("feature").loc["mirror", "measure_value"]
        codes = (bias.features_training["mirror"] == "b").astype(float)
        assert mirror == pytest.approx(np.corrcoef(codes, np.asarray(bias.protected_training, float))[0][1])


# A cluster holding few rows of one group is a finding only where its share of the groups
# differs beyond chance from the other rows': on the insurance table, 80% without a physical
# limitation, random clusters cross the 0.8 bound by chance (six of twenty did). The affairs
# table's clusters of many children do hold fewer young women (listed with its findings).
@pytest.mark.parametrize("name", ["survey", pytest.param("insurance", marks=pytest.mark.xfail(reason=HEALTHY,
                                                                                      strict=True))])
def test_no_low_sample_of_one_group_that_chance_explains(snapshots, name):
    _, issues, _ = run(snapshots(name, False), "bias", "scan_bias_sources", {})
    assert not {"low_priv_sample", "low_unpriv_sample"} & set(issues["name"]), shown(issues)
