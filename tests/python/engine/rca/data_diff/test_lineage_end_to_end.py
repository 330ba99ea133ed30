"""A user's pandas and scikit-learn script, scanned by either scanner, then its lineage
chains compared step by step: the cleaning step that shifts a feature is the one flagged."""

import site
import sysconfig

import pytest

from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation
from pellar_navlet.engine.rca.data_diff.chain_differential import ChainDifferential
from pellar_navlet.engine.rca.data_diff.detailed_comparison_logic import DetailedComparisonLogic
from pellar_navlet.engine.rca.data_diff.helpers_differential import (
    extract_cv_significance,
    extract_target_corr_info,
    get_model_chains,
)

LIBRARY_PATHS = set(site.getsitepackages()) | {site.getusersitepackages()} | set(sysconfig.get_paths().values())
METRICS = ["moments", "mi", "corr", "corr_det", "corr_avg", "cv", "target_corr"]

SCRIPT = """\
import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split

def load():
    rng = np.random.default_rng(0)
    a = rng.normal(size=400)
    b = rng.normal(size=400)
    return pd.DataFrame({"a": a, "b": b, "target": 2 * a + rng.normal(scale=0.5, size=400)})

def drop_missing(frame):
    kept = frame.dropna()
    return kept

def shift_a(frame):
    noise = np.random.default_rng(1).normal(scale=3.0, size=len(frame))
    shifted = frame.assign(a=frame["a"] + 5 + noise)
    return shifted

raw = load()
clean = drop_missing(raw)
ready = shift_a(clean)
X_train, X_test, y_train, y_test = train_test_split(ready[["a", "b"]], ready["target"], test_size=0.25, random_state=0)
model = LinearRegression()
model.fit(X_train, y_train)
predictions = model.predict(X_test)
"""


def scan_with(kind):
    if kind == "profiler":
        return ProfilerScannerImplementation(skip_module_paths=LIBRARY_PATHS).scan(SCRIPT, {"__name__": "__main__"})
    return DebuggerCodeScanner().scan_code(SCRIPT)


@pytest.mark.parametrize("kind", ["profiler", "tracer"])
def test_the_shifting_step_triggers_and_the_steps_before_it_do_not(kind):
    model, *chains = get_model_chains(scan_with(kind))
    assert "model" in model.names
    names = [[state.state_name for state in chain] for chain in chains]
    assert [chain[0] for chain in names] == ["X_test", "y_test", "X_train", "y_train"]
    assert names[2][1:5] == ["ready", "shifted", "frame", "clean"]
    raw = ChainDifferential(*chains, model=model).run_full_chain_analysis(metrics=METRICS)
    decisions = DetailedComparisonLogic(raw).make_decisions()
    steps = decisions["training_dataset_chain"]
    shifting = steps[2]["decisions"]
    assert raw["training_dataset_chain"][2]["child_state"].state_name == "shifted"
    assert shifting["moments"]["triggered"] and shifting["target_corr"]["triggered"]
    assert [d["feature"] for d in shifting["moments"]["triggered_features"]] == ["a"]
    assert shifting["moments"]["child_metadata"]["state_name"] == "shifted"
    assert shifting["moments"]["parent_metadata"]["state_name"] == "frame"
    for index in range(3, 7):
        judged = steps[index]["decisions"]
        for metric in ["moments", "mi", "corr", "corr_det", "corr_avg", "target_corr"]:
            assert judged[metric]["message"] == "OK", (index, metric)
        assert judged["cv"]["message"] == "Metric cv not evaluated"  # means near zero: no CV
    assert steps[len(steps) - 1] == {"info": f"No parent above index {len(steps) - 1}"}
    table = extract_target_corr_info(raw)
    shifted = table[(table["chain"] == "training_dataset_chain") & (table["step"] == 2)].set_index("feature")
    assert shifted.loc["a", "p_value"] < 0.05 and shifted.loc["b", "p_value"] > 0.05
    assert set(extract_cv_significance(raw)["chain"]) <= set(raw)
