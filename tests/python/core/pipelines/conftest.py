"""A credit-like bias dataset in which one group is treated unfairly."""

import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset

FEATURES = ["income", "age", "debt", "city"]
COL = {"features_col": FEATURES, "cat_col": ["city"], "cont_col": ["income", "age", "debt"]}


def credit_frame(rows=900, seed=5):
    rng = np.random.default_rng(seed)
    sex = rng.choice(["M", "F"], rows)
    income = rng.normal(50.0, 15.0, rows)
    debt = rng.gamma(2.0, 5.0, rows)
    frame = pd.DataFrame(
        {
            "income": income,
            "age": rng.integers(18, 80, rows),
            "debt": debt,
            "city": rng.choice(["Lyon", "Paris", "Nice"], rows),
            "sex": sex,
        }
    )
    score = income - debt + rng.normal(0.0, 8.0, rows)
    # Women need a far better score to be approved: the labels carry the bias.
    frame["approved"] = (score > np.where(sex == "F", 52.0, 35.0)).astype(int)
    return frame


def split_dataset(frame, text_city=True):
    frame = frame.copy()
    if not text_city:
        frame["city"] = frame["city"].map({"Lyon": 0, "Paris": 1, "Nice": 2})
    train, rest = train_test_split(frame, test_size=0.4, random_state=1)
    valid, test = train_test_split(rest, test_size=0.5, random_state=1)
    parts = {}
    for key, part in (("train", train), ("valid", valid), ("test", test)):
        part = part.reset_index(drop=True)
        parts[f"x_{key}"] = part[FEATURES]
        parts[f"y_{key}"] = part["approved"]
        parts[f"protected_{key}"] = part["sex"]
    return BiasPandasDataset(**parts, col=COL, target_name="approved", name="credit")


@pytest.fixture
def credit():
    return split_dataset(credit_frame(), text_city=False)


@pytest.fixture
def credit_with_text():
    return split_dataset(credit_frame(), text_city=True)


@pytest.fixture(scope="module")
def module_credit():
    """The credit dataset once for a module's cases that only read it."""
    return split_dataset(credit_frame(), text_city=False)


def credit_bias_params():
    return BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                      negative_outcome_label=0)


@pytest.fixture
def bias_params():
    return credit_bias_params()


@pytest.fixture(scope="module")
def module_bias_params():
    return credit_bias_params()


@pytest.fixture
def make_credit():
    """Another credit dataset (numeric city codes) of `rows` rows drawn with `seed`."""
    return lambda rows, seed: split_dataset(credit_frame(rows=rows, seed=seed), text_city=False)
