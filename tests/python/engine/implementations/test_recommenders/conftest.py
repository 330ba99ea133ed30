"""A pool of chosen entries, and scan states of a small cleaning-and-training script."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.engine.entities.scanner import DataframeState, ModelState
from pellar_navlet.engine.entities.test_config import Category, EntityTest


class ChosenPool:
    """Stands in for the packaged pool: the given entries by category."""

    def __init__(self, *entries):
        self.lookup_dict = {c: [e for e in entries if e.category == c] for c in Category}


def entry(name, category, parameters=None, datasets=1, models=0, **fields):
    return EntityTest.model_validate({
        "name": name, "category": category, "parameters": {"dataset": None} if parameters is None else parameters,
        "number_of_datasets_required": datasets, "number_of_models_required": models, "description": name,
        "feature_type": fields.pop("feature_type", ["numerical"]), "version": "1.0.0", "active": True, **fields})


def condition(features=0, ids=0):
    return {"number_of_datasets_required": 1, "number_of_models_required": 0,
            "minimum_number_of_dataset_features": features, "minimum_number_of_dataset_id_features": ids,
            "requires_parents": False}


@pytest.fixture
def lineage():
    """raw (line 3) -> clean (line 5) -> X_train/X_test/y_train/y_test (line 8) -> clf (line 10)."""
    rng = np.random.default_rng(0)
    n = 200
    raw_frame = pd.DataFrame({
        "customer_id": np.arange(n),
        "age": rng.integers(18, 80, n),
        "income": rng.normal(50, 10, n),
        "city": rng.choice(["Oslo", "Lima", "Pune"], n),
        "label": rng.integers(0, 2, n),
    })
    clean_frame = raw_frame.dropna()[["age", "income", "city", "label"]]
    raw = DataframeState(line_no=3, value=raw_frame, names={"raw"})
    clean = DataframeState(line_no=5, value=clean_frame, names={"clean"}, parent={raw})
    frames = {"X_train": clean_frame.iloc[:150][["age", "income"]], "X_test": clean_frame.iloc[150:][["age", "income"]],
              "y_train": clean_frame.iloc[:150]["label"], "y_test": clean_frame.iloc[150:]["label"]}
    splits = {k: DataframeState(line_no=8, value=v, names={k}, parent={clean}) for k, v in frames.items()}
    clf = LogisticRegression().fit(frames["X_train"], frames["y_train"])
    model = ModelState(line_no=10, value=clf, names={"clf"}, training_dataset=splits["X_train"],
                       training_labels=splits["y_train"], validation_dataset=[splits["X_test"]],
                       validation_labels=[splits["y_test"]])
    return {"raw": raw, "clean": clean, **splits, "clf": model}


@pytest.fixture
def pools():
    """The helpers that build chosen pools: `pools.pool(*entries)`, `pools.entry(...)`, `pools.condition(...)`."""
    import types
    return types.SimpleNamespace(pool=ChosenPool, entry=entry, condition=condition)
