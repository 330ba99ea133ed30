"""An ordinary customer table for the bias road (texts, dates, counts with gaps, a categorical
with an unused level, a protected attribute with missing cells and one with a rare group, a
"yes"/"no" label), with a planted bias or as a clean control, and a scikit-learn classifier that
takes it as it is."""

import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

ROWS = 5000


def customers(seed, planted):
    """Customers who bought or not. Planted: women lose half of their purchases and islanders nine
    in ten, and the branch a customer visits is a proxy of both groups; clean: the label and the
    branch are drawn apart from every column."""
    rng = np.random.default_rng(seed)
    gender = rng.choice(np.array(["F", "M"], dtype=object), ROWS)
    origin = rng.choice(np.array(["local", "abroad", "islands"], dtype=object), ROWS, p=[0.6, 0.3, 0.1])
    frame = pd.DataFrame({
        "city": rng.choice(["Lyon", "Paris", "Nice", "Lille", "Brest"], ROWS),
        "signup": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 900, ROWS), unit="D"),
        "visits": pd.array(rng.poisson(8, ROWS), dtype="Int64"),
        "plan": pd.Categorical(rng.choice(["basic", "plus"], ROWS), categories=["basic", "plus", "gold"]),
        "income": rng.normal(40, 10, ROWS).round(1),
        "origin": origin,
    })
    frame.loc[rng.random(ROWS) < 0.1, "visits"] = pd.NA
    gender[rng.random(ROWS) < 0.08] = None
    frame["gender"] = gender
    branch = rng.choice(np.array(["north", "south", "harbour"], dtype=object), ROWS, p=[0.45, 0.45, 0.1])
    if planted:
        follows = rng.random(ROWS) < 0.9
        branch = np.where(follows & (gender == "F"), "north", np.where(follows & (gender == "M"), "south", branch))
        branch = np.where(follows & (origin == "islands"), "harbour", branch)
    frame["branch"] = branch
    score = 0.08 * (frame.income - 40) + 0.1 * (frame.visits.astype(float).fillna(8) - 8) + rng.normal(0, 1, ROWS)
    if planted:
        cut = rng.random(ROWS) < np.where(frame.origin == "islands", 0.9, np.where(frame.gender == "F", 0.5, 0.0))
        bought = (score > 0) & ~cut
    else:
        bought = rng.random(ROWS) < 0.5
    frame["bought"] = np.where(bought, "yes", "no")
    return frame


def classifier_of(dataset, fitted=True):
    """A scikit-learn pipeline that encodes the texts, fills the gaps and scales the numbers, fitted
    on the training rows unless `fitted` is False."""
    features = dataset.features_training
    texts = [name for name in features.columns if not pd.api.types.is_numeric_dtype(features[name])]
    numbers = [name for name in features.columns if name not in texts]
    encoder = ColumnTransformer([("texts", OneHotEncoder(handle_unknown="ignore"), texts),
                                 ("numbers", make_pipeline(SimpleImputer(), StandardScaler()), numbers)])
    pipeline = make_pipeline(encoder, LogisticRegression(max_iter=1000))
    return pipeline.fit(features, dataset.target_training) if fitted else pipeline
