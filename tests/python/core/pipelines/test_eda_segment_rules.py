"""The segments of `BiasEDAPipeline` on a churn table whose categorical columns hold truth values
(numpy `bool`, pandas `boolean`, `bool[pyarrow]`), whole-number codes and texts: each segment's
rule, read by `DataFrame.query` over the table, counts the rows the segment holds (a truth value
or a number is written bare, `senior == False`; a text between double quotes)."""

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.pipelines import BiasEDAPipeline

ROWS = 3000
TRUTHS = {"bool": lambda v: v, "boolean": lambda v: pd.array(v, dtype="boolean"),
          "bool[pyarrow]": lambda v: pd.array(v, dtype=pd.ArrowDtype(pa.bool_()))}


def customers(truth):
    rng = np.random.default_rng(11)
    senior = rng.random(ROWS) < 0.4
    plan = rng.integers(1, 4, ROWS)
    region = rng.choice(["north", "south", "east"], ROWS)
    charges = rng.normal(60, 15, ROWS).round(2)
    churned = (charges + rng.normal(0, 10, ROWS) > 65).astype(int)
    # seniors, plan 3 and the south churn more
    churned[(senior | (plan == 3) | (region == "south")) & (rng.random(ROWS) < 0.5)] = 1
    return pd.DataFrame({"senior": TRUTHS[truth](senior), "plan": plan, "region": region, "charges": charges,
                         "churned": churned})


@pytest.mark.parametrize("simplify", [True, False])
@pytest.mark.parametrize("truth", list(TRUTHS))
def test_eda_segments_write_rules_that_select_their_rows(truth, simplify):
    frame = customers(truth)
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="churned",
                                           cat_col=["senior", "plan", "region"])
    pipeline = BiasEDAPipeline(dataset=dataset, simplify_segments=simplify)
    pipeline.run()
    summary = pipeline.get_EDA_summary()
    rules = summary["segment"].tolist()
    for column in ("senior", "plan", "region"):
        assert any(column in rule for rule in rules), (column, rules)
    assert not any(quoted in rule for rule in rules for quoted in ('"True"', '"False"', '"1"', '"2"', '"3"'))
    features = frame.drop(columns="churned")
    assert [len(features.query(rule)) for rule in rules] == summary["sample_size"].tolist()
    assert [int(np.count_nonzero(mask)) for mask in summary["segment_mask"]] == summary["sample_size"].tolist()
