import json
import logging
import pickle
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestRegressor
from sklearn.model_selection import cross_val_score

from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import RuleEngine
from pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_optimizer import RulesEngineParamOptimizer

LOGGER = "pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_optimizer"
FEATURES = ["lam", "mu", "k", "c_r", "c_a", "max_iters", "num_samples", "num_features"]
TIME_FILE = "random_forest_execution_time_model.pkl"
EXPECTATIONS_FILE = "random_forest_num_expectations_model.pkl"


def history(runs=500, seed=3):
    """Runs whose time grows with rows, iterations and lam, and whose yield with columns."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "lam": rng.integers(25, 76, runs), "mu": rng.integers(15, 46, runs), "k": rng.uniform(5, 15, runs),
        "c_r": rng.uniform(0.425, 1.275, runs), "c_a": rng.uniform(0.6, 1.8, runs),
        "max_iters": rng.integers(1, 21, runs), "num_samples": rng.integers(1000, 100000, runs),
        "num_features": rng.integers(2, 30, runs), "notes": "x"})
    frame["execution_time"] = frame.num_samples * frame.max_iters * frame.lam / 2e6 + rng.normal(0, 0.1, runs)
    frame["num_expectations"] = (frame.num_features * 0.3 + frame.max_iters * 0.2).round()
    return frame


@pytest.fixture(scope="module")
def workspace(tmp_path_factory):
    """A working directory with a 500-run history and a model folder, models trained and saved."""
    folder = tmp_path_factory.mktemp("optimizer")
    history().to_csv(folder / "experiment_results_ES_MpL.csv", index=False)
    (folder / "models_output").mkdir()
    optimizer = RulesEngineParamOptimizer(data_path=str(folder / "experiment_results_ES_MpL.csv"),
                                          model_output_dir=str(folder / "models_output"))
    optimizer.fit_all_models()
    optimizer.save_models()
    return folder, optimizer


def test_forests_match_scikit_learn(workspace):
    folder, optimizer = workspace
    table = pd.read_csv(folder / "experiment_results_ES_MpL.csv")
    for target, model, results in [("execution_time", optimizer.rf_time_model, optimizer.time_model_results),
                                   ("num_expectations", optimizer.rf_expectations_model,
                                    optimizer.expectations_model_results)]:
        forest = RandomForestRegressor(n_estimators=100, random_state=42, oob_score=True)
        scores = cross_val_score(forest, table[FEATURES], table[target], cv=5, scoring="r2")
        forest.fit(table[FEATURES], table[target])
        assert list(results) == ["cv_r2_mean", "cv_r2_std", "oob_r2", "feature_importances"]
        assert results["cv_r2_mean"] == pytest.approx(scores.mean(), abs=1e-12)
        assert results["cv_r2_std"] == pytest.approx(scores.std(), abs=1e-12)
        assert results["oob_r2"] == pytest.approx(forest.oob_score_, abs=1e-12)
        importances = results["feature_importances"]
        assert importances["Importance"].is_monotonic_decreasing
        assert dict(zip(importances["Feature"], importances["Importance"])) == pytest.approx(
            dict(zip(FEATURES, forest.feature_importances_)), abs=1e-12)
        assert list(model.feature_names_in_) == list(forest.feature_names_in_)
        probe = table[FEATURES].sample(200, random_state=1) * 1.07
        assert np.abs(model.predict(probe) - forest.predict(probe)).max() <= 1e-12


def test_dropped_columns_are_left_out_of_each_regressor(workspace, tmp_path):
    folder, _ = workspace
    optimizer = RulesEngineParamOptimizer(data_path=str(folder / "experiment_results_ES_MpL.csv"),
                                          columns_to_drop_time=["lam", "notes"],
                                          columns_to_drop_expectations=["num_samples", 7],
                                          model_output_dir=str(tmp_path))
    optimizer.fit_all_models()
    assert list(optimizer.rf_time_model.feature_names_in_) == [f for f in FEATURES if f != "lam"]
    assert list(optimizer.rf_expectations_model.feature_names_in_) == [f for f in FEATURES if f != "num_samples"]


def test_model_files_hold_data_and_reload_in_a_new_process(workspace, tmp_path):
    folder, optimizer = workspace
    text = (folder / "models_output" / TIME_FILE).read_text()
    assert text.startswith('{"format":"pellar-forest"')
    frame = pd.DataFrame(np.zeros((40000, 12)))
    here = optimizer.recommend_parameters(frame)
    assert here["frac_rows"] == 1.0 and here["_predicted_time"] < 3.0
    script = ("import pandas as pd, numpy as np\n"
              "from pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_optimizer import "
              "RulesEngineParamOptimizer\n"
              "o = RulesEngineParamOptimizer()\n"
              "print(repr(o.recommend_parameters(pd.DataFrame(np.zeros((40000, 12))))))\n")
    out = subprocess.run([sys.executable, "-c", script], cwd=folder, capture_output=True, text=True, check=True)
    assert eval(out.stdout) == here


def test_a_planted_pickle_never_runs(tmp_path, caplog):
    marker = tmp_path / "ran"

    class Payload:
        def __reduce__(self):
            return (open, (str(marker), "w"))

    (tmp_path / "models_output").mkdir()
    for name in (TIME_FILE, EXPECTATIONS_FILE):
        (tmp_path / "models_output" / name).write_bytes(pickle.dumps(Payload()))
    with caplog.at_level(logging.INFO, logger=LOGGER):
        optimizer = RulesEngineParamOptimizer(model_output_dir=str(tmp_path / "models_output"))
    assert not marker.exists()
    assert optimizer.rf_time_model is None and optimizer.rf_expectations_model is None
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert errors[0].startswith("[ERROR] Failed to load time model from " + str(tmp_path / "models_output" / TIME_FILE)
                                + ": ")
    with pytest.raises(ValueError):
        optimizer.load_models()
    assert optimizer.rf_time_model is None and not marker.exists()


def test_load_assigns_both_or_neither(workspace, tmp_path):
    folder, trained = workspace
    (tmp_path / TIME_FILE).write_bytes((folder / "models_output" / TIME_FILE).read_bytes())
    (tmp_path / EXPECTATIONS_FILE).write_text("{}")
    optimizer = RulesEngineParamOptimizer(data_path="", model_output_dir=str(tmp_path))
    assert optimizer.rf_time_model is not None and optimizer.rf_expectations_model is None
    optimizer.rf_time_model = None
    with pytest.raises(ValueError):
        optimizer.load_models()
    assert optimizer.rf_time_model is None
    (tmp_path / EXPECTATIONS_FILE).unlink()
    with pytest.raises(FileNotFoundError, match=r"^\[ERROR\] Could not find model PKLs\.$"):
        optimizer.load_models()


def test_defaults_without_files(tmp_path, monkeypatch, caplog):
    monkeypatch.chdir(tmp_path)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        optimizer = RulesEngineParamOptimizer()
    folder = optimizer.model_output_dir
    assert folder != "models_output" and optimizer.temp_model_dir.name == folder
    assert caplog.messages == [
        "[WARN] Provided data_path='experiment_results_ES_MpL.csv' not found. Starting with empty data.",
        f"[INFO] Time model file {folder}/{TIME_FILE} not found. A new model will be trained.",
        f"[INFO] Expectations model file {folder}/{EXPECTATIONS_FILE} not found. A new model will be trained."]
    assert optimizer.param_bounds == {"lam": (25, 75), "mu": (15, 45), "k": (5, 15), "c_r": (0.425, 1.275),
                                      "c_a": (0.6, 1.7999999999999998), "max_iters": (1, 20)}
    assert optimizer.time_model_results == {} and optimizer.data.empty
    with pytest.raises(ValueError, match=r"^\[ERROR\] No historical data to train time regressor\.$"):
        optimizer.fit_time_model()
    with pytest.raises(RuntimeError, match=r"^\[ERROR\] Regressors not fitted or loaded\. Call fit_all_models"):
        optimizer.recommend_parameters(pd.DataFrame())


class Constant:
    """A regressor predicting a fixed time per row fraction: fast only at or below `fast_rows`."""

    def __init__(self, slow, fast, fast_rows):
        self.slow, self.fast, self.fast_rows = slow, fast, fast_rows
        self.feature_names_in_ = np.array(FEATURES, dtype=object)

    def predict(self, table):
        return np.where(table["num_samples"] <= self.fast_rows, self.fast, self.slow)


def search_optimizer(time_model, threshold=300.0):
    optimizer = RulesEngineParamOptimizer(data_path="", time_threshold=threshold)
    optimizer.rf_time_model = time_model
    optimizer.rf_expectations_model = Constant(7.0, 7.0, 0)
    return optimizer


@pytest.mark.parametrize("threshold", [1.0, 300.0, 1000.0])
def test_exactly_three_never_qualifies_and_the_fastest_predicted_setting_is_recommended(threshold, caplog):
    # No setting is predicted under the budget: the run still gets the fastest one, with a warning.
    optimizer = search_optimizer(Constant(3.0, 3.0, 0), threshold)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        best = optimizer.recommend_parameters(pd.DataFrame(np.zeros((15, 4))))
    assert (best["_predicted_time"], best["frac_rows"], best["frac_columns"]) == (3.0, 1.0, 1.0)
    assert "[PHASE A] => no combos <3 => going to Phase B: virtual second-order" in caplog.messages
    assert "[PHASE B] => built param grid with shape=(2000, 8) for fraction-based approach." in caplog.messages
    assert caplog.messages[-1] == (f"[PHASE B] => no combos <{threshold!r} => recommending the fastest predicted "
                                   "combo (3.0 s).")


def test_phase_b_prefers_the_largest_fractions_on_a_tie():
    optimizer = search_optimizer(Constant(9.0, 1.0, 4.5))
    best = optimizer.recommend_parameters(pd.DataFrame(np.zeros((15, 4))), total_candidates_phaseB=250)
    assert (best["frac_rows"], best["frac_columns"], best["num_samples"]) == (0.3, 1.0, 4.5)
    assert list(best) == FEATURES + ["_predicted_time", "_predicted_expectations", "frac_rows", "frac_columns"]
    assert isinstance(best["lam"], int) and isinstance(best["mu"], int)


def test_candidate_grids():
    optimizer = search_optimizer(Constant(1.0, 1.0, 0))
    frame = pd.DataFrame(np.zeros((15, 4)))
    state = np.random.get_state()[1].copy()
    first = optimizer._build_param_grid_for_pair(frame, 1.0, 1.0, 20)
    last = optimizer._build_param_grid_for_pair(frame, 0.1, 0.1, 20)
    assert (np.random.get_state()[1] == state).all()  # NumPy's global generator is left alone
    assert first[FEATURES[:6]].equals(last[FEATURES[:6]])
    assert (first.shape, list(first.columns)) == ((20, 8), FEATURES)
    grid = optimizer._build_param_grid(frame, [1.0, 0.5], [1.0], 20)
    assert grid.shape == (40, 8) and list(grid.index) == list(range(40))
    assert not grid.iloc[:20, :6].reset_index(drop=True).equals(grid.iloc[20:, :6].reset_index(drop=True))
    optimizer.param_bounds = {"lam": (0.2, 3.5), "mu": (2.5, 7.2)}
    small = optimizer._build_param_grid_for_pair(frame, 1.0, 1.0, 2000)
    assert set(small["lam"]) == {1, 2, 3, 4} and set(small["mu"]) == set(range(2, 9))
    with pytest.raises(RuntimeError, match=r"^\[ERROR\] Regressors not fitted or loaded\.$"):
        RulesEngineParamOptimizer(data_path="")._pareto_optimization(grid)


def test_optimize_runs_the_engine_with_the_recommendation(workspace, monkeypatch):
    folder, _ = workspace
    monkeypatch.chdir(folder)
    rng = np.random.default_rng(0)
    x = rng.uniform(0, 100, 3000)
    frame = pd.DataFrame({"x": x, "grade": np.where(x > 50, "high", "low"), "city": rng.choice(["a", "b"], 3000)})
    optimizer = RulesEngineParamOptimizer()
    expected = optimizer.recommend_parameters(frame)
    engine = RuleEngine(frame, optimizer=optimizer)
    tests = engine.generate_expectations(optimize=True, time_threshold=60.0)
    assert isinstance(tests, list)
    assert optimizer.time_threshold == 60.0
    assert engine.algorithm_params == expected and engine.estimated_time == expected["_predicted_time"]


def test_phase_b_in_one_table_equals_the_pair_tables(workspace):
    _, trained = workspace

    class Derived(RulesEngineParamOptimizer):
        pass

    frame = pd.DataFrame(np.zeros((150000, 13)))
    results = []
    for kind in (RulesEngineParamOptimizer, Derived):
        optimizer = kind(data_path="")
        optimizer.rf_time_model = Constant(9.0, 1.0, 45000)
        optimizer.rf_expectations_model = trained.rf_expectations_model
        results.append(optimizer.recommend_parameters(frame))
    assert results[0] == results[1] and results[0]["frac_rows"] == 0.3


def test_a_model_path_that_cannot_be_read_is_logged_with_the_reason(tmp_path, caplog):
    folder = tmp_path / "models_output"
    (folder / TIME_FILE).mkdir(parents=True)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        optimizer = RulesEngineParamOptimizer(model_output_dir=str(folder))
    assert optimizer.rf_time_model is None
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    try:
        open(folder / TIME_FILE, "rb")
    except OSError as error:
        reason = str(error)
    assert errors[0] == f"[ERROR] Failed to load time model from {folder / TIME_FILE}: {reason}"


def test_a_model_file_is_read_as_the_utf8_text_it_is(workspace, tmp_path):
    folder, _ = workspace
    for name in (TIME_FILE, EXPECTATIONS_FILE):
        model = json.loads((folder / "models_output" / name).read_text(encoding="utf-8"))
        model["feature_names"][0] = "lamé"
        (tmp_path / name).write_text(json.dumps(model, ensure_ascii=False), encoding="utf-8")
    optimizer = RulesEngineParamOptimizer(data_path="", model_output_dir=str(tmp_path))
    assert list(optimizer.rf_time_model.feature_names_in_)[0] == "lamé"
    optimizer.rf_time_model = None
    optimizer.load_models()
    assert list(optimizer.rf_expectations_model.feature_names_in_)[0] == "lamé"
