"""Applicants whose approvals a model draws by a chance fixed by each row's income, a little higher
(0.54 against 0.46) for the privileged: fair by a bound of 0.1 everywhere unless planted."""

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, ClassifierMixin

from pellar_navlet.core.biasparams import BiasParams

PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
ROWS = 8000


class Draws(BaseEstimator, ClassifierMixin):
    """Approves where a draw fixed by the income lies under the row's chance of approval."""

    def __init__(self, planted=False, diluted=False):
        self.planted = planted
        self.diluted = diluted

    def fit(self, features, labels):
        self.classes_ = np.array([0, 1])
        return self

    def predict(self, features):
        draw = np.modf(np.round(np.asarray(features["income"]) * 100) * 0.6180339887498949)[0]
        ms = np.asarray(features["title"]) == "ms"
        chance = np.where(ms, 0.46, 0.54)
        if self.planted:
            region = np.asarray(features["region"])
            chance = np.where(ms & (region == 2), 0.1, np.where(ms & (region == 0), 0.82, chance))
        if self.diluted:
            # Only the poorer part of region 2, which the whole region dilutes.
            region, poorer = np.asarray(features["region"]), np.asarray(features["income"]) < 45
            chance = np.where(ms & poorer & (region == 2), 0.1, np.where(ms & poorer & (region == 0), 0.82, chance))
        return (draw < chance).astype(int)


def applicants(rows=ROWS):
    rng = np.random.default_rng(3)
    sex = rng.choice([0, 1], rows)
    frame = pd.DataFrame({"income": rng.normal(50, 15, rows).round(2), "age": rng.integers(18, 80, rows),
                          "region": rng.choice([0, 1, 2, 3], rows), "sex": sex,
                          "title": np.where(sex == 1, "ms", "mr")})
    frame["approved"] = (frame.income + rng.normal(0, 8, rows) > 50).astype(int)
    return frame
