"""Inferring a dropped protected attribute from a linked feature, alone and in the data pipeline."""

import logging
from collections import Counter

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import accuracy_score
from sklearn.preprocessing import LabelEncoder

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.metrics.accuracy.metrics import accuracy
from pellar_navlet.core.pipelines import (
    CalculateMetricsStep,
    DataPipelineKPIsStep,
    InferProtectedDataPipeline,
    PipelineState,
)
from pellar_navlet.core.pipelines.infer_protected_pipeline import ProtectedInferenceStep
from pellar_navlet.core.store import Store

SURNAMES = ["Okafor", "Nguyen", "Smith", "Garcia", "Kowalski", "Haddad"]
# P(surname | class 0), P(surname | class 1)
LOOKUP = {"Okafor": (0.05, 0.30), "Nguyen": (0.10, 0.25), "Smith": (0.30, 0.10), "Garcia": (0.25, 0.15),
          "Kowalski": (0.25, 0.10), "Haddad": (0.05, 0.10)}
FEATURES = ["income", "surname", "family"]


def frame(rows=600, seed=8):
    rng = np.random.default_rng(seed)
    data = pd.DataFrame({
        "income": rng.normal(50.0, 10.0, rows),
        "surname": rng.choice(SURNAMES, rows),
        "family": rng.integers(0, rows // 3, rows),
    })
    data["approved"] = (data["income"] + rng.normal(0, 5, rows) > 50).astype(int)
    return data


def dataset_of(data, protected="?"):
    parts = {}
    bounds = {"train": (0, len(data) // 2), "valid": (len(data) // 2, 3 * len(data) // 4),
              "test": (3 * len(data) // 4, len(data))}
    for key, (lo, hi) in bounds.items():
        part = data.iloc[lo:hi].reset_index(drop=True)
        parts[f"x_{key}"] = part[FEATURES]
        parts[f"y_{key}"] = part["approved"]
        parts[f"protected_{key}"] = pd.Series([protected] * len(part), dtype=object)
    col = {"features_col": FEATURES, "cat_col": ["surname"], "cont_col": ["income", "family"]}
    return BiasPandasDataset(**parts, col=col, target_name="approved", name="loans")


def transcription(dataset, linked, lookup, key=None, priors=(0.5, 0.5)):
    """The rule written with pandas, key by key in ascending order."""
    if key:
        keys = pd.concat([dataset.feature_training(key), dataset.feature_validation(key),
                          dataset.feature_testing(key)], ignore_index=True)
    else:
        keys = pd.Series(np.arange(len(dataset.feature(linked))))
    values = dataset.feature(linked).reset_index(drop=True)
    classes = pd.Series(-1, index=keys.index)
    for aid in np.unique(keys):
        rows = keys == aid
        classes[rows] = decided_class([(lookup[value], count) for value, count in Counter(values[rows]).items()],
                                      priors)
    return classes.to_numpy()


def decided_class(evidence, priors):
    """The class the rule gives a key from its (likelihood pair, row count) items."""
    post0, post1 = np.log(priors[0]), np.log(priors[1])
    for (p0, p1), count in evidence:
        post0 += np.log(p0) * count
        post1 += np.log(p1) * count
    return 0 if post0 >= post1 else 1


def protected_now(dataset):
    return np.concatenate([np.asarray(dataset.protected_training), np.asarray(dataset.protected_validation),
                           np.asarray(dataset.protected_testing)])


def params():
    return BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                      negative_outcome_label=0)


class TestNewUser:
    @pytest.mark.parametrize("key", [None, "family"])
    def test_inferred_groups_follow_the_rule_and_reach_the_metrics(self, key, caplog):
        data = frame()
        encoder = LabelEncoder().fit(data["surname"])
        dataset = dataset_of(data.assign(surname=encoder.transform(data["surname"])))
        pipeline = InferProtectedDataPipeline(dataset, encoder={"surname": encoder}, bias_params=params(),
                                              infer_feature="sex_inferred",
                                              linked_feature="surname", data_key_column=key,
                                              feature_prob_lookup=LOOKUP, metrics=[accuracy])
        held = {s: getattr(dataset, f"protected_{s}") for s in ("training", "validation", "testing")}
        with caplog.at_level(logging.INFO):
            pipeline.run()
        assert pipeline.state == PipelineState.COMPLETE
        assert 'Infering protected feature "sex_inferred" using feature "surname"' in caplog.messages
        assert [type(s).__name__ for s in pipeline.steps] == [
            "ProtectedInferenceStep", "FitModelStep", "CalculateMetricsStep", "DataPipelineKPIsStep", "BinningStep"]
        np.testing.assert_array_equal(protected_now(dataset).astype(int),
                                      transcription(dataset_of(data), "surname", LOOKUP, key))
        for split, series in held.items():
            assert getattr(dataset, f"protected_{split}") is series
        record = pipeline.store.bias_params
        assert (record.protected, record.privileged, record.unprivileged) == ("sex_inferred", 0, 1)
        assert (record.positive_outcome_label, record.negative_outcome_label) == (1, 0)
        # The metrics use the inferred groups, as the KPIs do.
        metrics_step = pipeline.steps[2]
        assert metrics_step.bias_params.privileged == 0 and metrics_step.bias_params.unprivileged == 1
        predictions = np.asarray(pipeline.get_model().predict(dataset.features_validation))
        y = dataset.target_validation.to_numpy()
        groups = np.asarray(dataset.protected_validation).astype(int)
        (entry,) = pipeline.get_protected_metrics()[pipeline.name]
        ((_, privileged, _, unprivileged),) = entry.values()
        assert privileged == pytest.approx(accuracy_score(y[groups == 0], predictions[groups == 0]))
        assert unprivileged == pytest.approx(accuracy_score(y[groups == 1], predictions[groups == 1]))

    def test_a_key_gets_one_class_across_splits(self):
        dataset = dataset_of(frame())
        run_step(dataset, ProtectedInferenceStep("g", "surname", LOOKUP, "family"))
        families = dataset.feature("family").reset_index(drop=True)
        classes = pd.Series(protected_now(dataset).astype(int))
        assert (classes.groupby(families).nunique() == 1).all()


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"linked_feature": "surname", "feature_prob_lookup": LOOKUP}, "infer_feature must be specified."),
        ({}, "infer_feature must be specified."),
        ({"infer_feature": "g", "feature_prob_lookup": LOOKUP}, "linked_feature must be specified."),
        ({"infer_feature": "g", "linked_feature": "surname"},
         "feature_prob_lookup (linked likelihoods) must be specified."),
        ({"infer_feature": "g", "linked_feature": "surname", "feature_prob_lookup": LOOKUP, "bias_params": None},
         "A DataPipeline object needs bias parameters passed in the bias_params variable"),
    ],
)
def test_constructor_refusals_in_order(arguments, message):
    arguments = {"bias_params": params(), **arguments}
    with pytest.raises(ValueError) as raised:
        InferProtectedDataPipeline(dataset_of(frame(60)), **arguments)
    assert str(raised.value) == message


def test_store_entries_and_type():
    pipeline = InferProtectedDataPipeline(dataset_of(frame(60)), bias_params=params(), infer_feature="g",
                                          linked_feature="surname", feature_prob_lookup=LOOKUP, privileged_class=1)
    store = pipeline.store
    assert (store.infer_feature, store.linked_feature, store.data_key_column) == ("g", "surname", None)
    assert store.feature_lookup_probs is LOOKUP and pipeline.privileged_class == 1
    assert InferProtectedDataPipeline.TYPE == "infer-protected" and pipeline.name.startswith("InferProtectedPipeline")


def test_given_steps_run_unchanged():
    steps = [DataPipelineKPIsStep()]
    pipeline = InferProtectedDataPipeline(dataset_of(frame(60)), bias_params=params(), infer_feature="g",
                                          linked_feature="surname", feature_prob_lookup=LOOKUP, steps=steps)
    pipeline.init_steps()
    assert pipeline.steps == steps


class Holder:
    """What a step reads of its pipeline: the store."""

    def __init__(self, dataset, encoder=None, record=None):
        self.store = Store()
        self.store.dataset = dataset
        self.store.encoder = encoder
        self.store.bias_params = record or params()


def run_step(dataset, step, encoder=None, record=None):
    holder = Holder(dataset, encoder, record)
    step.execute(logging.getLogger("infer-test"), holder)
    return holder.store


@pytest.mark.parametrize(
    "privileged, unprivileged", [(0, 1), (1, 0), (7, 0)],
)
def test_unprivileged_class(privileged, unprivileged):
    step = ProtectedInferenceStep("g", "surname", LOOKUP, privileged_class=privileged)
    assert step.unprivileged_class == unprivileged
    record = run_step(dataset_of(frame(40)), step).bias_params
    assert (record.protected, record.privileged, record.unprivileged) == ("g", privileged, unprivileged)


@pytest.mark.parametrize(
    "lookup, priors, expected",
    [
        ({"A": (0.5, 0.5)}, (0.5, 0.5), 0),  # a tie
        ({"A": (0.0, 0.0)}, (0.5, 0.5), 0),  # both impossible: a tie
        ({"A": (0.1, 0.0)}, (0.01, 0.99), 0),  # impossible under class 1 only
        ({"A": (0.9, 0.1)}, (0.0, 1.0), 1),  # a zero prior
        ({"A": (0.4, 0.6)}, (0.7, 0.3), 0),
        ({"A": (0.4, 0.6)}, (0.5, 0.5), 1),
    ],
)
def test_single_value_cases(lookup, priors, expected):
    data = frame(40)
    data["surname"] = "A"
    dataset = dataset_of(data)
    run_step(dataset, ProtectedInferenceStep("g", "surname", lookup, None, *priors))
    assert set(protected_now(dataset)) == {expected}


def test_an_encoded_linked_feature_is_decoded_before_the_lookup():
    data = frame(90)
    encoder = LabelEncoder().fit(data["surname"])
    coded = data.assign(surname=encoder.transform(data["surname"]))
    dataset = dataset_of(coded)
    run_step(dataset, ProtectedInferenceStep("g", "surname", LOOKUP), encoder={"surname": encoder})
    expected = transcription(dataset_of(data), "surname", LOOKUP)
    np.testing.assert_array_equal(protected_now(dataset).astype(int), expected)


def test_a_missing_lookup_entry_keeps_earlier_keys_and_the_record():
    data = frame(60)
    data["family"] = np.arange(60) // 2
    data.loc[30, "surname"] = "Unknown"  # family 15
    dataset = dataset_of(data)
    holder = Holder(dataset)
    record = holder.store.bias_params
    with pytest.raises(KeyError):
        ProtectedInferenceStep("g", "surname", LOOKUP, "family").execute(logging.getLogger("infer-test"), holder)
    assert holder.store.bias_params is record
    written = protected_now(dataset)
    families = dataset.feature("family").reset_index(drop=True).to_numpy()
    assert all(v in (0, 1) for v in written[families < 15])
    assert all(v == "?" for v in written[families >= 15])


def test_missing_keys_select_no_rows():
    data = frame(40)
    data["family"] = np.where(np.arange(40) % 4 == 0, np.nan, np.arange(40) // 2)
    dataset = dataset_of(data)
    run_step(dataset, ProtectedInferenceStep("g", "surname", LOOKUP, "family"))
    written = protected_now(dataset)
    assert all(v == "?" for v in written[np.arange(40) % 4 == 0])
    assert all(v in (0, 1) for v in written[np.arange(40) % 4 != 0])


# The key column's kind: texts, texts with missing ones, numbers with missing ones, and
# integers beside texts (which pandas orders itself).
KEY_KINDS = {
    "texts": lambda ids: pd.Series([f"f{i:03d}" for i in ids], dtype=object),
    "texts with gaps": lambda ids: pd.Series([None if i % 5 == 0 else f"f{i}" for i in ids], dtype=object),
    "floats with gaps": lambda ids: pd.Series([np.nan if i % 7 == 0 else i / 2 for i in ids]),
    "integers beside texts": lambda ids: pd.Series([i if i % 2 else f"t{i}" for i in ids], dtype=object),
}


@pytest.mark.parametrize("kind", KEY_KINDS)
def test_every_kind_of_key_is_coded_as_pandas_sorts_it(kind):
    data = frame(90)
    data["family"] = KEY_KINDS[kind](data["family"])
    dataset = dataset_of(data)
    run_step(dataset, ProtectedInferenceStep("g", "surname", LOOKUP, "family"))
    keys = dataset.feature("family").reset_index(drop=True)
    codes, _ = pd.factorize(keys, sort=True)
    values = dataset.feature("surname").reset_index(drop=True)
    written = protected_now(dataset)
    for code in np.unique(codes):
        rows = codes == code
        if code < 0:
            assert all(v == "?" for v in written[rows])
            continue
        post0 = sum(np.log(LOOKUP[v][0]) for v in values[rows]) + np.log(0.5)
        post1 = sum(np.log(LOOKUP[v][1]) for v in values[rows]) + np.log(0.5)
        assert set(written[rows]) == {0 if post0 >= post1 else 1}, code


class RecordingLookup(dict):
    """Likelihoods with an even pair for every value it does not list, remembering what it was asked."""

    def __init__(self, *args):
        super().__init__(*args)
        self.asked = []

    def __getitem__(self, value):
        self.asked.append((type(value).__name__, repr(value)))
        return super().__getitem__(value)

    def __missing__(self, value):
        return (0.2, 0.2)


def linked_kind(make):
    return lambda names: pd.Series([make(i, name) for i, name in enumerate(names)], dtype=object)


# The linked column's kind: texts, texts with every kind of missing cell, values the lookup
# does not list, pandas' text, categorical and nullable integer types, and numbers beside texts.
LINKED_KINDS = {
    "texts": lambda names: pd.Series(list(names), dtype=object),
    "texts with gaps": linked_kind(lambda i, name: (None, np.nan, pd.NA, name, name)[i % 5]),
    "unseen texts": linked_kind(lambda i, name: f"new{i % 3}" if i % 4 == 0 else name),
    "text type with gaps": lambda names: pd.Series([None if i % 6 == 0 else n for i, n in enumerate(names)],
                                                   dtype="string"),
    "categories with gaps": lambda names: pd.Series(pd.Categorical([None if i % 6 == 0 else n
                                                                    for i, n in enumerate(names)])),
    "nullable integers": lambda names: pd.Series(pd.array([None if i % 6 == 0 else len(n)
                                                           for i, n in enumerate(names)], dtype="Int64")),
    "numbers beside texts": linked_kind(lambda i, name: i % 3 if i % 2 else name),
}


def factorised_rule(dataset, linked, lookup, key, priors=(0.5, 0.5)):
    """The rule over pandas' own factorisation of the linked values, key by key in ascending order."""
    keys = pd.concat([dataset.feature_training(key), dataset.feature_validation(key), dataset.feature_testing(key)],
                     ignore_index=True)
    key_codes, _ = pd.factorize(keys, sort=True)
    value_codes, uniques = pd.factorize(dataset.feature(linked), use_na_sentinel=False)
    pairs = [lookup[value] for value in list(uniques)]
    out = np.full(len(keys), -1)
    for code in np.unique(key_codes[key_codes >= 0]):
        rows = key_codes == code
        out[rows] = decided_class([(pairs[value], count) for value, count in Counter(value_codes[rows]).items()],
                                  priors)
    return out


def assert_the_rule_over_pandas_factorisation(make_linked, listed):
    data = frame(120)
    data["surname"] = make_linked(data["surname"])
    data["family"] = data["family"] // 2
    dataset = dataset_of(data)
    native = RecordingLookup(listed)
    run_step(dataset, ProtectedInferenceStep("g", "surname", native, "family"))
    reference = RecordingLookup(listed)
    expected = factorised_rule(dataset, "surname", reference, "family")
    np.testing.assert_array_equal(protected_now(dataset).astype(int), expected)
    assert sorted(native.asked) == sorted(reference.asked)


@pytest.mark.parametrize("kind", LINKED_KINDS)
def test_every_kind_of_linked_column_gives_what_pandas_factorisation_gives(kind):
    listed = {**LOOKUP, **{str(n): (0.3, 0.1) for n in range(3)}, **{n: (0.1, 0.3) for n in range(3, 9)}}
    assert_the_rule_over_pandas_factorisation(LINKED_KINDS[kind], listed)


def test_a_missing_linked_cell_is_looked_up_as_nan_and_written_like_its_key():
    data = frame(30)
    data["surname"] = pd.Series([None if i % 3 == 0 else "Smith" for i in range(30)], dtype=object)
    dataset = dataset_of(data)
    lookup = RecordingLookup(LOOKUP)
    run_step(dataset, ProtectedInferenceStep("g", "surname", lookup))
    assert sorted(set(lookup.asked)) == [("float", "nan"), ("str", "'Smith'")]
    written = protected_now(dataset).astype(int)
    assert set(written[np.arange(30) % 3 == 0]) == {0}  # the even pair: a tie
    assert set(written[np.arange(30) % 3 != 0]) == {0}  # Smith leans to class 0


# Linked columns of NumPy numbers and truth values: coded natively in order of first
# appearance, their distinct values handed to the lookup as pandas' factorisation writes them.
NUMERIC_LINKED_KINDS = {
    "integers": lambda names: pd.Series([len(n) + (i % 3) for i, n in enumerate(names)], dtype=np.int64),
    "small integers": lambda names: pd.Series([len(n) for n in names], dtype=np.int8),
    "unsigned": lambda names: pd.Series([len(n) % 4 for n in names], dtype=np.uint16),
    "floats with NaN and both zero signs": lambda names: pd.Series(
        [(np.nan, -0.0, 0.0, 3.0, 4.5)[(i + len(n)) % 5] for i, n in enumerate(names)], dtype=np.float64),
    "single floats": lambda names: pd.Series([len(n) / 4 for n in names], dtype=np.float32),
    "half floats": lambda names: pd.Series([len(n) / 2 for n in names], dtype=np.float16),
    "truth values": lambda names: pd.Series([len(n) % 2 == 0 for n in names], dtype=bool),
    "integers beyond 2^53": lambda names: pd.Series([2**53 + 1 + (len(n) % 2) for n in names], dtype=np.int64),
    "dates": lambda names: pd.Series(pd.to_datetime(["2024-01-02", "2023-05-01"] * (len(names) // 2))),
}


@pytest.mark.parametrize("kind", NUMERIC_LINKED_KINDS)
def test_numeric_linked_columns_give_what_pandas_factorisation_gives(kind):
    listed = {**{n: (0.1, 0.3) for n in range(3, 9)}, 0.0: (0.4, 0.1), 4.5: (0.05, 0.2), True: (0.3, 0.2)}
    assert_the_rule_over_pandas_factorisation(NUMERIC_LINKED_KINDS[kind], listed)
