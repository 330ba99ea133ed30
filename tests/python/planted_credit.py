"""The credit table the bias-source tests plant a finding in: income, age, debt, region and the
protected `sex`; `mirror` follows `sex` when planted (noise otherwise), and the unprivileged
group's approvals are withdrawn in region 2 and the age band 30-44 when planted."""

import numpy as np
import pandas as pd

from pellar_navlet.core.biasparams import BiasParams

PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)


def credit(rows, planted, seed):
    rng = np.random.default_rng(seed)
    sex = rng.choice([0, 1], rows)
    frame = pd.DataFrame({"income": rng.normal(50, 15, rows).round(2), "age": rng.integers(18, 80, rows),
                          "debt": rng.gamma(2.0, 5.0, rows).round(2), "region": rng.choice([0, 1, 2, 3], rows),
                          "sex": sex})
    frame["mirror"] = (sex + rng.normal(0, 0.6, rows)).round(3) if planted else rng.normal(0, 1, rows).round(3)
    frame["approved"] = ((frame.income - frame.debt + rng.normal(0, 8, rows)) > 30).astype(int)
    if planted:
        frame.loc[planted_rows(frame, frame.sex), "approved"] = 0
    return frame


def planted_rows(features, sex):
    """The rows whose approvals the plant withdrew (as a boolean array)."""
    return ((features.region == 2) & (features.age >= 30) & (features.age < 45) & (np.asarray(sex) == 1)).to_numpy()
