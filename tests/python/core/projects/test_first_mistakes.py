"""A new user's first mistakes, each answered with a sentence that names the option, the value
and what to pass instead, before any scan is stored: options that a scan could not mean
(reversed or out-of-range thresholds, counts that are no counts, labels the target does not
hold, a misspelt option of a search), and the wrong things given to the builders and to
`snapshots.create`."""

import sqlite3

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.datasets.builders.simple_dataset_builder import DatasetError
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
STRANGE_PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label="yes",
                            negative_outcome_label=0)


def customers(rows, shift, seed):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"tenure": rng.normal(10 + shift, 3, rows).round(1),
                          "charges": rng.normal(50, 10, rows).round(2),
                          "sex": rng.integers(0, 2, rows),
                          "city": rng.choice(["Leeds", "York", "Hull"], rows)})
    frame["churned"] = ((frame.tenure < 9) | (frame.charges > 65)).astype(int)
    return frame


@pytest.fixture(scope="module")
def frames():
    return customers(400, 0, 1), customers(400, 3, 2)


@pytest.fixture(scope="module")
def classifier(frames):
    base, _ = frames
    return LogisticRegression().fit(base[["tenure", "charges"]], base["churned"])


def made_snapshots(frames, classifier):
    """The project's snapshots in the library this process points at: plain, with a yes/no
    label, and two biased ones."""
    base, other = frames
    project = open_project("first mistakes", create_if_missing=True)
    model = Model(model_architecture=classifier, model_fitted=classifier)
    columns = ["tenure", "charges", "churned"]
    plain = project.snapshots.create(
        name="plain", model=model,
        dataset=SimpleDatasetBuilder.dataset(features=base[columns], label="churned", register_creation=False),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=other[columns], label="churned",
                                                        register_creation=False))
    answered = base.assign(churned=base["churned"].map({0: "no", 1: "yes"}))
    said = LogisticRegression().fit(answered[["tenure", "charges"]], answered["churned"])
    yes_no = project.snapshots.create(
        name="yes no", model=Model(model_architecture=said, model_fitted=said),
        dataset=SimpleDatasetBuilder.dataset(features=answered[columns], label="churned", register_creation=False))
    biased = {"yes no": yes_no}
    for name, params in (("bias", PARAMS), ("strange bias", STRANGE_PARAMS)):
        dataset = BiasDatasetBuilder.dataset(features=base[["tenure", "charges", "sex", "churned"]], label="churned",
                                             bias_params=PARAMS, register_creation=False)
        biased[name] = project.snapshots.create(name=name, dataset=dataset, model=model, bias_params=params)
    return project, {"plain": plain, **biased}


@pytest.fixture
def snapshots(library_file, frames, classifier):
    return made_snapshots(frames, classifier)


@pytest.fixture(scope="module")
def refusing_snapshots(module_library, frames, classifier):
    """The same snapshots once for the module's cases that only see an option refused: each
    counts the module library's stored scans before and after its refusal."""
    return made_snapshots(frames, classifier)


def stored_scans(library_file):
    with sqlite3.connect(library_file) as connection:
        return connection.execute("SELECT count(*) FROM scan").fetchone()[0]


OPTION_CASES = [
    ("plain", "scan_drift_metrics", dict(thresholds={"psi": (0.2, 0.0)}),
     "The threshold for 'psi' for scan_drift_metrics is (0.2, 0.0): the lower threshold cannot be greater than the "
     "upper threshold. Give the pair as (lower, upper), such as (0.0, 0.2)."),
    ("plain", "scan_drift_metrics_rca", dict(thresholds={"psi": (0.2, 0.0)}),
     "The threshold for 'psi' for scan_drift_metrics_rca is (0.2, 0.0): the lower threshold cannot be greater than "
     "the upper threshold."),
    ("plain", "scan_drift_metrics", dict(thresholds={"kolmogorov_smirnov": (0.05, 1.5)}),
     "The threshold for 'kolmogorov_smirnov' for scan_drift_metrics is (0.05, 1.5), but 'kolmogorov_smirnov' is a "
     "p-value, so both bounds lie from 0 to 1 (0.9 for 90%)."),
    ("plain", "scan_accuracy_metrics", dict(thresholds={"accuracy": (90, 100)}),
     "The threshold for 'accuracy' for scan_accuracy_metrics is (90, 100), but 'accuracy' is a rate, so both bounds "
     "lie from 0 to 1 (0.9 for 90%)."),
    ("plain", "scan_accuracy_metrics_rca", dict(thresholds={"true_pos_rate": (50, 100)}),
     "The threshold for 'true_pos_rate' for scan_accuracy_metrics_rca is (50, 100), but 'true_pos_rate' is a rate"),
    ("bias", "scan_leakage", dict(leakage_threshold=1.5),
     "leakage_threshold for scan_leakage is the bound of a correlation's absolute value above which a feature leaks, "
     "a number from 0 to 1 such as 0.9; got 1.5."),
    ("bias", "scan_demographic_leakage", dict(leakage_threshold=-0.1),
     "leakage_threshold for scan_demographic_leakage is the bound of a correlation's absolute value"),
    *[("plain", "scan_concept_drift_metrics", dict(number_of_bins=bins),
       f"number_of_bins for scan_concept_drift_metrics is the number of bins continuous features are cut into, a "
       f"whole number of at least 1 such as 10; got {bins!r}.") for bins in (0, -3, 2.5)],
    ("plain", "scan_drift_metrics_rca", dict(min_segment_size=50),
     "min_segment_size is not an option of scan_drift_metrics_rca: the search's min_segment_size is set from "
     "minimum_segment_size. Its options are: 'drift_measures', 'encoders', 'features', 'find_most_granular', "
     "'ignore_lower_threshold', 'ignore_upper_threshold', 'issue_storage_limit', 'minimum_segment_size', "
     "'thresholds', and the further options of its measures."),
    ("plain", "scan_drift_metrics_rca", dict(minimum_segment_size=-5),
     "minimum_segment_size for scan_drift_metrics_rca is the fewest rows a segment may have, a number of rows of at "
     "least 1 such as 50; got -5."),
    ("bias", "scan_bias_sources", dict(nr_groups=0),
     "nr_groups for scan_bias_sources is the number of groups the rows are clustered into, a whole number of at "
     "least 1 such as 20; got 0."),
    ("plain", "scan_accuracy_metrics", dict(positive_outcome_label=7),
     "The outcome label 7 (positive_outcome_label) for scan_accuracy_metrics is held by no row of the label "
     "'churned'; its values are: '0', '1'. Give one of them."),
    ("plain", "scan_accuracy_metrics_rca", dict(negative_outcome_class="no"),
     "The outcome label 'no' (negative_outcome_class) for scan_accuracy_metrics_rca is held by no row of the label "
     "'churned'; its values are: '0', '1'. Give one of them."),
    ("yes no", "scan_accuracy_metrics", dict(thresholds={"true_pos_rate": (0.5, 1.0)}),
     "The outcome label 1 (the default of positive_outcome_label) for scan_accuracy_metrics is held by no row of the "
     "label 'churned'; its values are: 'no', 'yes'. 'true_pos_rate' is measured against it: give "
     "positive_outcome_label as one of those values."),
    ("yes no", "scan_accuracy_metrics_rca", dict(metric_filter=["true_neg_rate"]),
     "The outcome label 0 (the default of negative_outcome_class) for scan_accuracy_metrics_rca is held by no row of "
     "the label 'churned'; its values are: 'no', 'yes'. 'true_neg_rate' is measured against it"),
    ("strange bias", "scan_bias_metrics", dict(thresholds={"demographic_parity": (0.0, 0.1)}),
     "The outcome label 'yes' (positive_outcome_label of the snapshot's bias parameters) for scan_bias_metrics is "
     "held by no row of the label 'churned'; its values are: '0', '1'. Give one of them."),
]


@pytest.mark.parametrize("snapshot, operation, options, sentence", OPTION_CASES,
                         ids=[f"{case[1]}-{sorted(case[2])[0]}-{i}" for i, case in enumerate(OPTION_CASES)])
def test_an_option_a_scan_cannot_mean_is_refused_with_its_sentence_before_any_scan_is_stored(
        module_library, refusing_snapshots, snapshot, operation, options, sentence):
    _, made = refusing_snapshots
    before = stored_scans(module_library)
    with pytest.raises(ValueError) as refused:
        getattr(made[snapshot], operation)(**options)
    assert str(refused.value).startswith(sentence), str(refused.value)
    assert stored_scans(module_library) == before


def test_options_a_scan_can_mean_still_run(library_file, snapshots):
    _, made = snapshots
    _, issues, aggregates = made["plain"].scan_accuracy_metrics(thresholds={"accuracy": (0.9, 1.0)},
                                                                positive_outcome_label=1)
    assert dict(zip(aggregates["name"], aggregates["threshold"]))["accuracy_below_threshold"] == (0.9, 1.0)
    _, _, aggregates = made["plain"].scan_concept_drift_metrics(number_of_bins=4)
    assert len(aggregates) > 0
    assert stored_scans(library_file) == 2


def test_a_yes_no_label_with_the_default_outcome_labels_still_runs_and_says_which_rates_are_nan(
        library_file, snapshots, caplog):
    _, made = snapshots
    with caplog.at_level("WARNING", logger="scan_accuracy_metrics"):
        _, issues, aggregates = made["yes no"].scan_accuracy_metrics()
    assert "accuracy_below_threshold" in set(aggregates["name"])
    said = [r.getMessage() for r in caplog.records if r.name == "scan_accuracy_metrics"]
    assert any(m.startswith("The outcome label 1 (the default of positive_outcome_label)") and
               "'true_pos_rate' is NaN without it" in m for m in said), said
    assert any("'true_neg_rate' is NaN without it" in m for m in said), said
    # Labels the target holds run quietly.
    caplog.clear()
    with caplog.at_level("WARNING", logger="scan_accuracy_metrics"):
        made["yes no"].scan_accuracy_metrics(positive_outcome_label="yes", negative_outcome_label="no")
    assert not [r for r in caplog.records if "outcome label" in r.getMessage()]


MISTAKE_CASES = [
    ("model", TypeError,
     "The snapshot's model must be a Model (pellar_navlet.core.models.model) or None; got a LogisticRegression. Wrap "
     "the fitted estimator: model=Model(model_architecture=estimator, model_fitted=estimator)."),
    ("dataset", TypeError,
     "The snapshot's dataset must be a dataset built by a dataset builder; got a DataFrame. Build one from the frame, "
     "such as dataset=SimpleDatasetBuilder.dataset(features=frame, label=\"target\")"),
    ("comparison", TypeError,
     "The snapshot's comparison_dataset must be a dataset built by a dataset builder; got a DataFrame."),
    ("no model", TypeError,
     "create() needs model=: give name=\"a name\", dataset=SimpleDatasetBuilder.dataset(features=frame, "
     "label=\"target\") and model=Model(model_architecture=estimator, model_fitted=estimator), or model=None for a "
     "snapshot of data only."),
    ("nothing", TypeError, "create() needs name=, dataset= and model=: "),
    ("by position", TypeError,
     "create() takes its options by name, but was given 3 arguments by position: call create(name=\"a name\", "
     "dataset=SimpleDatasetBuilder.dataset(features=frame, label=\"target\"), model=None)."),
    ("no project name", TypeError, "open() needs the project's name: open(\"churn\") opens the project named"),
    ("a number for a name", TypeError,
     "open() takes the project's name as text, such as open(\"churn\"); got a value of type int."),
    ("None to create", TypeError, "open()'s create_if_missing is True (make the project when none has the name)"),
    ("unknown open option", TypeError,
     "open() got an unexpected keyword argument 'create'; the options that exist are: 'create_if_missing', 'name'."),
    ("series", ValueError,
     "features is a pandas Series (the one column 'tenure'), which holds no label. Give a DataFrame of the feature "
     "columns and the label"),
    ("label", DatasetError,
     "Target feature churn not present in dataframe. Its columns are: 'charges', 'churned', 'city', 'sex', "
     "'tenure'."),
    ("cat_col", DatasetError,
     "Categorical features specified that are not present in dataframe. Not columns: 'cty'; the columns are: "
     "'charges', 'city', 'sex', 'tenure'."),
    ("date_col", ValueError,
     "date_col names 'city', a column of texts none of which parses as a date (such as "),
]


@pytest.mark.parametrize("mistake, error, sentence", MISTAKE_CASES, ids=[case[0] for case in MISTAKE_CASES])
def test_a_first_mistake_gets_a_sentence_saying_what_to_pass(library_file, frames, classifier, mistake, error,
                                                             sentence):
    base, _ = frames
    project = open_project("mistakes", create_if_missing=True)
    dataset = SimpleDatasetBuilder.dataset(features=base, label="churned", register_creation=False)
    model = Model(model_architecture=classifier, model_fitted=classifier)
    calls = {
        "model": lambda: project.snapshots.create(name="m", dataset=dataset, model=classifier),
        "dataset": lambda: project.snapshots.create(name="m", dataset=base, model=model),
        "comparison": lambda: project.snapshots.create(name="m", dataset=dataset, comparison_dataset=base,
                                                       model=model),
        "no model": lambda: project.snapshots.create(name="m", dataset=dataset),
        "nothing": lambda: project.snapshots.create(),
        "by position": lambda: project.snapshots.create("m", dataset, model),
        "no project name": lambda: open_project(),
        "a number for a name": lambda: open_project(2024),
        "None to create": lambda: open_project("mistakes", None),
        "unknown open option": lambda: open_project("mistakes", create=True),
        "series": lambda: SimpleDatasetBuilder.dataset(features=base["tenure"], label="churned"),
        "label": lambda: SimpleDatasetBuilder.dataset(features=base, label="churn"),
        "cat_col": lambda: SimpleDatasetBuilder.dataset(features=base, label="churned", cat_col=["cty", "city"]),
        "date_col": lambda: SimpleDatasetBuilder.dataset(features=base, label="churned", date_col=["city"]),
    }
    with pytest.raises(error) as refused:
        calls[mistake]()
    assert str(refused.value).startswith(sentence), str(refused.value)
    with sqlite3.connect(library_file) as connection:
        assert connection.execute("SELECT count(*) FROM snapshot").fetchone()[0] == 0


def test_a_series_with_its_labels_and_a_column_of_dates_in_text_still_build(frames):
    base, _ = frames
    dataset = SimpleDatasetBuilder.dataset(features=base["tenure"], target=base["churned"], register_creation=False)
    assert dataset.feature_names == ("tenure",)
    dated = base.assign(day=pd.date_range("2021-01-01", periods=len(base)).strftime("%Y-%m-%d"))
    built = SimpleDatasetBuilder.dataset(features=dated, label="churned", date_col=["day"], convert_date_cols=True,
                                         register_creation=False)
    assert "day" in built.date_features


def test_a_regressor_through_the_accuracy_and_bias_scans_is_refused_and_a_multi_class_label_still_runs(
        library_file, frames):
    from sklearn.linear_model import LinearRegression
    from sklearn.metrics import accuracy_score

    base, _ = frames
    project = open_project("regressor", create_if_missing=True)
    # A price to predict: exact equality with a regressor's predictions made every accuracy 0.
    priced = base.assign(price=base["charges"] * 1.5 + base["tenure"])
    columns = ["tenure", "charges", "sex", "price"]
    regressor = LinearRegression().fit(priced[["tenure", "charges", "sex"]], priced["price"])
    bias_params = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                             negative_outcome_label=0)
    model = Model(model_architecture=regressor, model_fitted=regressor)
    plain = project.snapshots.create(
        name="price", model=model,
        dataset=SimpleDatasetBuilder.dataset(features=priced[columns], label="price", register_creation=False))
    biased = project.snapshots.create(
        name="price by sex", model=model, bias_params=bias_params,
        dataset=BiasDatasetBuilder.dataset(features=priced[columns], label="price", bias_params=bias_params,
                                           register_creation=False))
    before = stored_scans(library_file)
    bias_thresholds = dict(thresholds={"demographic_parity": (0.0, 0.1)})
    for snapshot, operation, options in ((plain, "scan_accuracy_metrics", {}),
                                         (plain, "scan_accuracy_metrics_rca", {}),
                                         (biased, "scan_accuracy_metrics", {}),
                                         (biased, "scan_bias_metrics", bias_thresholds),
                                         (biased, "scan_bias_metrics_rca", bias_thresholds)):
        with pytest.raises(ValueError) as refused:
            getattr(snapshot, operation)(**options)
        said = str(refused.value)
        assert said.startswith(f"The label 'price' for {operation} holds numbers with a fraction ("), said
        assert "the target of a regressor" in said and "pandas.cut" in said, said
    assert stored_scans(library_file) == before

    # Three classes written as floats are classes: the scan measures what scikit-learn measures.
    graded = base.assign(grade=np.digitize(base["tenure"], [8.0, 12.0]).astype(float))
    dataset = SimpleDatasetBuilder.dataset(features=graded[["tenure", "charges", "grade"]], label="grade",
                                           register_creation=False)
    classifier = LogisticRegression().fit(dataset.features_training, dataset.target_training)
    graded_snapshot = project.snapshots.create(
        name="grade", dataset=dataset, model=Model(model_architecture=classifier, model_fitted=classifier))
    graded_snapshot.scan_accuracy_metrics(positive_outcome_label=2.0, negative_outcome_label=0.0)
    with sqlite3.connect(library_file) as connection:
        measured = dict(connection.execute("SELECT name, value FROM metric WHERE name = 'accuracy'").fetchall())
    expected = accuracy_score(dataset.target_validation, classifier.predict(dataset.features_validation))
    assert measured["accuracy"] == pytest.approx(expected)
