"""The bias metrics: worked values, and the neighbourhood metrics against scikit-learn's scaler and ball tree."""

import math

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import recall_score
from sklearn.neighbors import NearestNeighbors
from sklearn.preprocessing import StandardScaler

from pellar_navlet.core.metrics.bias import (
    BIAS_METRICS_REGISTRY,
    demographic_parity,
    equal_odds_tnr,
    equal_odds_tpr,
    equal_opportunity,
    individual_fairness,
    individual_fairness_cf,
    proxy_bias_metric,
)
from pellar_navlet.core.metrics.bias import metrics as bias_module


def neighbours(data):
    scaled = StandardScaler().fit_transform(np.asarray(data, dtype=float))
    return NearestNeighbors(n_neighbors=10, algorithm="ball_tree").fit(scaled).kneighbors(scaled,
                                                                                          return_distance=False)


def reference_individual_fairness(data, pred):
    pred = np.asarray(pred, dtype=float)
    return 1.0 - np.mean(np.abs(pred - pred[neighbours(data)].mean(axis=1)))


def reference_counterfactual(data, pred, protected, privileged, unprivileged, positive, negative):
    pred, protected = np.asarray(pred), np.asarray(protected)
    lists = neighbours(data)[(pred == negative) & (protected == unprivileged)]
    hits = [np.any((protected[row] == privileged) & (pred[row] == positive)) for row in lists]
    return np.mean(hits) if hits else math.nan


@pytest.mark.parametrize(
    "pred, positive, expected",
    [([1, 0, 1, 1], 1, 0.75), ([1, 0, 1, 1], None, 0.0), ([], 1, math.nan), (["a", "b"], "a", 0.5)],
)
def test_demographic_parity_is_the_share_of_positive_predictions(pred, positive, expected):
    value = demographic_parity(pred=pred, positive_outcome_label=positive, label=[9] * len(pred)).value
    np.testing.assert_equal(value, expected)


def test_the_true_rate_metrics_are_the_accuracy_rates_under_their_own_names():
    pred, label = np.array([1, 0, 1, 0, 1]), np.array([1, 1, 0, 0, 1])
    tpr = equal_odds_tpr(pred=pred, label=label, positive_outcome_label=1, negative_outcome_label=0)
    same = equal_opportunity(pred=pred, label=label, positive_outcome_label=1)
    tnr = equal_odds_tnr(pred=pred, label=label, negative_outcome_label=0)
    assert (tpr.name, same.name, tnr.name) == ("equal_odds_tpr", "equal_opportunity", "equal_odds_tnr")
    assert tpr.value == same.value == recall_score(label, pred)
    assert tnr.value == recall_score(label, pred, pos_label=0)


def test_individual_fairness_needs_ten_rows_and_with_ten_every_row_sees_all():
    data = np.arange(20.0).reshape(10, 2)
    assert math.isnan(individual_fairness(data=data[:9], pred=[1] * 9).value)
    assert individual_fairness(data=data, pred=[1, 0] * 5).value == 0.5
    assert individual_fairness(data=data, pred=[1] * 10).value == 1.0


@pytest.mark.parametrize("seed, rows, columns", [(0, 40, 3), (1, 200, 5), (2, 1000, 2)])
def test_individual_fairness_agrees_with_the_reference(seed, rows, columns):
    rng = np.random.default_rng(seed)
    data = pd.DataFrame(rng.normal(size=(rows, columns)))
    data[0] = 3.0  # a constant column is only centred
    pred = rng.integers(0, 2, rows)
    assert individual_fairness(data=data, pred=pd.Series(pred)).value == pytest.approx(
        reference_individual_fairness(data, pred), abs=1e-12)


def wide_features(rows, seed):
    """Numbers beside the indicators of two texts: as many columns as a user's prepared table gives."""
    rng = np.random.default_rng(seed)
    numbers = pd.DataFrame(rng.normal(size=(rows, 25)), columns=[f"n{i}" for i in range(25)])
    texts = pd.get_dummies(pd.DataFrame({"plan": rng.integers(0, 12, rows), "shop": rng.integers(0, 20, rows)}),
                           columns=["plan", "shop"], dtype=float)
    return pd.concat([numbers, texts], axis=1)


def brute_force_neighbours(data):
    scaled = StandardScaler().fit_transform(np.asarray(data, dtype=float))
    return NearestNeighbors(n_neighbors=10, algorithm="brute").fit(scaled).kneighbors(scaled, return_distance=False)


@pytest.mark.parametrize("whole", [True, False])
def test_individual_fairness_over_many_columns_agrees_with_comparing_every_row(whole):
    data = wide_features(3000, 4)
    rng = np.random.default_rng(5)
    pred = rng.integers(0, 2, len(data)) if whole else rng.random(len(data))
    lists = brute_force_neighbours(data)
    expected = 1.0 - np.mean(np.abs(pred - pred[lists].mean(axis=1)))
    assert individual_fairness(data=data, pred=pred).value == pytest.approx(expected, abs=1e-12)
    protected = rng.choice(["f", "m"], len(data))
    pred = rng.integers(0, 2, len(data))
    selected = lists[(pred == 0) & (protected == "f")]
    hits = [np.any((protected[row] == "m") & (pred[row] == 1)) for row in selected]
    value = individual_fairness_cf(pred=pred, data=data, protected=protected, privileged="m", unprivileged="f",
                                   positive_outcome_label=1, negative_outcome_label=0).value
    assert value == np.mean(hits)


@pytest.mark.parametrize("as_storage", [
    lambda p: p.astype(np.int64), lambda p: p.astype(np.int8), lambda p: p.astype(np.float32) / 4,
    lambda p: p.astype(bool), lambda p: p.reshape(-1, 1).astype(float), lambda p: pd.Series(p.astype(np.uint64)),
    lambda p: p.tolist(),
])
def test_individual_fairness_reads_numeric_predictions_of_any_storage_as_their_values(as_storage):
    rng = np.random.default_rng(7)
    data = pd.DataFrame(rng.normal(size=(60, 3)))
    pred = as_storage(rng.integers(0, 3, 60))
    assert individual_fairness(data=data, pred=pred).value == pytest.approx(
        reference_individual_fairness(data, np.asarray(pred, dtype=float).ravel()), abs=1e-12)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_individual_fairness_cf_agrees_with_the_reference(seed):
    rng = np.random.default_rng(seed)
    data = rng.normal(size=(300, 4))
    pred = rng.integers(0, 2, 300)
    protected = rng.choice(["f", "m", "x"], 300)
    value = individual_fairness_cf(pred=pred, data=data, protected=protected, privileged="m", unprivileged="f",
                                   positive_outcome_label=1, negative_outcome_label=0, label=None).value
    assert value == pytest.approx(reference_counterfactual(data, pred, protected, "m", "f", 1, 0), abs=1e-12)


def test_individual_fairness_cf_with_ten_rows_sees_all_and_gives_nan_without_a_selected_row():
    data = np.arange(10.0).reshape(10, 1)
    protected = [0, 1] * 5
    args = dict(data=data, protected=protected, privileged=1, unprivileged=0, positive_outcome_label=1,
                negative_outcome_label=0)
    assert individual_fairness_cf(pred=[0, 1] + [0] * 8, **args).value == 1.0
    assert individual_fairness_cf(pred=[0] * 10, **args).value == 0.0
    # No unprivileged row predicted negative: NaN rather than a division by zero.
    assert math.isnan(individual_fairness_cf(pred=[1] * 10, **args).value)
    assert math.isnan(individual_fairness_cf(pred=[0] * 9, **{**args, "data": data[:9], "protected": protected[:9]}).value)


def test_text_features_enter_neighbourhoods_as_codes_and_label_predictions_count_as_positive():
    rng = np.random.default_rng(5)
    numbers = pd.DataFrame(rng.normal(size=(60, 2)), columns=["income", "age"])
    with_text = numbers.assign(region=rng.choice(["west", "east"], 60))
    # Predictions follow the region, so neighbourhoods that know it agree more.
    pred = np.where(rng.random(60) < 0.9, (with_text.region == "west").astype(int), 1 - (with_text.region == "west"))
    labels = np.where(pred == 1, "yes", "no")
    # The codes of the sorted texts: east 0, west 1.
    expected = reference_individual_fairness(numbers.assign(region=(with_text.region == "west").astype(float)), pred)
    assert expected != pytest.approx(reference_individual_fairness(numbers, pred), abs=1e-6)
    assert individual_fairness(data=with_text, pred=pred).value == pytest.approx(expected, abs=1e-12)
    assert individual_fairness(data=with_text, pred=labels, positive_outcome_label="yes").value == pytest.approx(
        expected, abs=1e-12)
    only_text = with_text[["region"]]
    assert individual_fairness(data=only_text, pred=pred).value == pytest.approx(
        reference_individual_fairness(only_text.assign(region=(only_text.region == "west").astype(float)), pred),
        abs=1e-12)


def test_a_text_of_many_values_enters_the_neighbourhoods_as_one_indicator_per_value():
    # The predictions follow the city alone, every other city alphabetically approved. Coded by
    # the sorted names, "Aachen" would sit beside "Aarhus" and far from "Zurich", and each row's
    # neighbours would be rows of the next cities, answered the other way; as one indicator per
    # city, a row's neighbours are its own city's rows of a close income, all answered alike.
    rng = np.random.default_rng(8)
    cities = ["Aachen", "Aarhus", "Bergen", "Bonn", "Graz", "Lyon", "Malmo", "Porto", "Turin", "Zurich"]
    frame = pd.DataFrame({"income": rng.normal(size=300), "city": rng.choice(cities, 300)})
    pred = frame.city.isin(cities[::2]).astype(int).to_numpy()
    protected = rng.choice([0, 1], 300)
    one_hot = pd.concat([frame[["income"]], pd.get_dummies(frame.city, dtype=float)], axis=1)
    alphabetical = frame.assign(city=frame.city.map({c: i for i, c in enumerate(sorted(cities))}))
    assert reference_individual_fairness(one_hot, pred) == 1.0
    assert reference_individual_fairness(alphabetical, pred) < 0.95
    assert individual_fairness(data=frame, pred=pred).value == pytest.approx(1.0, abs=1e-12)
    args = {"protected": protected, "privileged": 1, "unprivileged": 0, "positive_outcome_label": 1,
            "negative_outcome_label": 0}
    assert individual_fairness_cf(pred=pred, data=frame, **args).value == pytest.approx(
        reference_counterfactual(one_hot, pred, protected, 1, 0, 1, 0), abs=1e-12)


def test_neighbourhood_failures_reach_the_caller():
    with pytest.raises(ValueError):
        individual_fairness(data=np.arange(20.0).reshape(10, 2), pred=["a"] * 10)
    data = np.arange(20.0).reshape(10, 2)
    data[3, 1] = np.nan
    with pytest.raises(ValueError):
        individual_fairness(data=data, pred=[1] * 10)


def test_the_registry_and_the_neighbourhood_size():
    assert bias_module.NUMBER_OF_NEAREST_NEIGHBORS == 10
    assert len(BIAS_METRICS_REGISTRY) == 6


def test_a_handler_for_the_data_type_replaces_the_computation():
    class Table(pd.DataFrame):
        pass

    proxy_bias_metric("demographic_parity", Table)(lambda **kwargs: 0.9)
    record = demographic_parity(data=Table({"a": [1]}), pred=[0], positive_outcome_label=1)
    assert (record.name, record.value) == ("demographic_parity", 0.9)
