import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import RuleEngine

LOGGER = "pellar_navlet.engine.anomaly_detection.core.wrapper_classes"


def unrelated(columns, rows=300, seed=0):
    """Independent numeric columns: no pair passes any filter."""
    rng = np.random.default_rng(seed)
    return pd.DataFrame({f"c{i}": rng.normal(size=rows) for i in range(columns)})


class TestFeatureReduction:
    def test_nothing_passes_on_a_narrow_frame_keeps_every_column(self, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        frame = unrelated(12)
        engine = RuleEngine(frame)
        engine.reduce_features(spearman_corr_threshold=0.9)
        assert "Reduced features from 12 to 12." in caplog.messages
        assert list(engine.dataframe.columns) == list(frame.columns)
        assert all(str(t) == "float64" for t in engine.dataframe.dtypes)

    def test_nothing_passes_on_a_wide_frame_restores_the_categorized_copy(self, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        frame = unrelated(24)
        frame["flag"] = np.tile([0.0, 1.0], 150)
        engine = RuleEngine(frame)
        engine.reduce_features(spearman_corr_threshold=0.9)
        assert "No features met reduction criteria; restoring original." in caplog.messages
        assert str(engine.dataframe["flag"].dtype) == "category" and str(frame["flag"].dtype) == "float64"

    def test_related_columns_are_kept_and_the_narrowing_persists(self, caplog):
        rng = np.random.default_rng(2)
        x = rng.uniform(0, 1, 2000)
        frame = pd.DataFrame({"x": x, "x2": x * 3 + rng.normal(0, 0.01, 2000), "noise": rng.normal(size=2000),
                              "level": np.where(x > 0.5, "hi", "lo"), "copy": np.where(x > 0.5, "H", "L"),
                              "other": rng.choice(["p", "q"], 2000)})
        caplog.set_level(logging.INFO, logger=LOGGER)
        engine = RuleEngine(frame)
        engine.generate_expectations(smart_adjustment=True)
        assert "Using smart adjustment" in caplog.messages
        assert list(engine.dataframe.columns) == ["x", "x2", "level", "copy"]
        again = RuleEngine(frame)
        again.generate_expectations(smart_adjustment=True)
        assert list(again.dataframe.columns) == list(engine.dataframe.columns)
