"""Loans whose labels are 30% noise everywhere, so that a model is right about 70% of the time on any
large part of them and small parts fall under 0.6 by chance alone; when planted, the model was taught
the wrong answer for northerners over 75. A text column with gaps rides along, one-hot encoded for
the model."""

import numpy as np
import pandas as pd

from sklearn.compose import ColumnTransformer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder
from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core import models

FEATURES = ["age", "north", "channel"]
CATEGORICAL = ["north", "channel"]


def noisy_loans(n, seed, planted):
    """(rows with the label `y`, the model fitted on the first half): the second half is for validation."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"age": rng.integers(18, 90, n).astype(float), "north": rng.integers(0, 2, n),
                          "channel": rng.choice(np.array(["web", "branch", None], dtype=object), n)})
    truth = (frame["age"] > 40).astype(int)
    label = truth.where(rng.random(n) >= 0.3, 1 - truth)
    taught = label.copy()
    if planted:
        wrong = (frame["age"] > 75) & (frame["north"] == 1)
        taught[wrong] = 1 - truth[wrong]
    encode = ColumnTransformer([("channel", OneHotEncoder(handle_unknown="ignore"), ["channel"])],
                               remainder="passthrough")
    model = models.Model(make_pipeline(encode, DecisionTreeClassifier(max_depth=3, random_state=0)))
    model = model.fit(frame.iloc[:n // 2], taught.iloc[:n // 2])
    return frame.assign(y=label), model


def noisy_loans_on_both(spark, n, seed, planted):
    """(pandas dataset, Spark dataset, model) of the same noisy loans: the first half of the rows for
    training, the second for validation."""
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.spark.datasets import SimpleSparkDataset

    table, model = noisy_loans(n, seed, planted)
    training, validation = table.iloc[:n // 2], table.iloc[n // 2:]
    kinds = dict(feature_names=FEATURES, categorical_features=CATEGORICAL, continuous_features=["age"],
                 target_name="y")
    schema = "age double, north long, channel string, y long"
    on_pandas = SimplePandasDataset(x_train=training[FEATURES], y_train=training["y"], x_valid=validation[FEATURES],
                                    y_valid=validation["y"], **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(training, schema),
                                  validation_data=spark.createDataFrame(validation, schema), name="loans", **kinds)
    return on_pandas, on_spark, model
