"""The groups and classes a recursive bias tree draws when they are not given, against the
rule written over pandas: ascending among the distinct present values (first appearance
when they do not compare), the given setting's members left out."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms.decisiontree import SkewIssueDecisionTree


def reference_draw(values, first=None, second=None):
    present = [v for v in pd.unique(np.asarray(values, dtype=object)).tolist() if not pd.isna(v)]
    try:
        present = sorted(present)
    except TypeError:
        pass

    def without(taken):
        members = list(taken) if isinstance(taken, (list, tuple)) else [taken]
        return [v for v in present if not any(v == m for m in members)]

    if first is None and second is not None:
        first = without(second)[0]
    elif first is not None and second is None:
        second = without(first)[0]
    elif first is None:
        first = present[0]
        second = without(first)[0]
    return first, second


COLUMNS = {
    "integers": lambda rng, n: rng.integers(3, 7, n),
    "floats with gaps": lambda rng, n: np.where(rng.uniform(size=n) < 0.2, np.nan, rng.integers(0, 4, n) / 2),
    "float32": lambda rng, n: rng.integers(0, 3, n).astype(np.float32) + np.float32(0.5),
    "booleans": lambda rng, n: rng.uniform(size=n) < 0.5,
    "texts with gaps": lambda rng, n: rng.choice(np.array(["m", "f", "x", None], dtype=object), n),
    "texts and numbers": lambda rng, n: rng.choice(np.array(["b", 2, "a", 1], dtype=object), n),
}

SETTINGS = [{}, {"privileged": "GIVEN0"}, {"unprivileged": "GIVEN0"}, {"privileged": ["GIVEN0", "GIVEN1"]}]


@pytest.mark.parametrize("column", sorted(COLUMNS))
@pytest.mark.parametrize("setting", range(len(SETTINGS)))
def test_drawn_groups_follow_the_pandas_rule(column, setting):
    rng = np.random.default_rng(len(column) * 7 + setting)
    n = 60
    protected = COLUMNS[column](rng, n)
    present = [v for v in pd.unique(np.asarray(protected, dtype=object)).tolist() if not pd.isna(v)]
    given = {}
    for key, value in SETTINGS[setting].items():
        picked = [present[int(name[-1]) % len(present)] for name in (value if isinstance(value, list) else [value])]
        given[key] = picked if isinstance(value, list) else picked[0]
    x = pd.DataFrame({"group": protected, "age": rng.integers(18, 80, n)})
    y = rng.choice(np.array(["no", "yes"], dtype=object), n)
    settings = dict(protected="group", continuous=["age"], categorical=["group"], build=False, **given)
    try:
        unprivileged, privileged = reference_draw(protected, given.get("unprivileged"), given.get("privileged"))
    except IndexError:  # every value is given to the other group
        with pytest.raises(ValueError, match="no value left in the protected column group to draw the unprivileged"):
            SkewIssueDecisionTree(x, y, **settings)
        return
    tree = SkewIssueDecisionTree(x, y, **settings)
    assert (tree.unprivileged, tree.privileged) == (unprivileged, privileged)
    assert type(tree.unprivileged) is type(unprivileged) and type(tree.privileged) is type(privileged)
    assert (tree.negative_class, tree.positive_class) == reference_draw(y)
