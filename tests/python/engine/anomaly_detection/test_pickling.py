"""Test objects copy and pickle by their settings, so they go through joblib's process pools."""

import copy
import pickle

import numpy as np
import pandas as pd
import pytest
from joblib import Parallel, delayed

from pellar_navlet.engine.anomaly_detection.core.base_test import BaseTest
from pellar_navlet.engine.anomaly_detection.detectors import (feature_anomaly_detector, multivariate_tests,
                                                             univariate_tests)


def concrete_tests():
    found = {}
    for module in (univariate_tests, multivariate_tests, feature_anomaly_detector):
        for name in dir(module):
            value = getattr(module, name)
            if isinstance(value, type) and issubclass(value, BaseTest) and value is not BaseTest and not name.startswith("_"):
                found[name] = value
    return sorted(found.items())


@pytest.mark.parametrize("name, cls", concrete_tests())
def test_every_test_survives_pickle_and_copy_with_its_settings(name, cls):
    test = cls()
    settings = {attr: getattr(test, attr) for attr in dir(cls)
                if isinstance(getattr(cls, attr, None), property) and getattr(cls, attr).fset is not None}
    for twin in (pickle.loads(pickle.dumps(test)), copy.copy(test), copy.deepcopy(test)):
        assert type(twin) is cls and twin is not test
        for attr, value in settings.items():
            assert repr(getattr(twin, attr)) == repr(value), (name, attr)


def run(test, frame):
    return test.run_test(frame)


def test_a_changed_setting_travels_and_joblib_runs_the_tests_in_processes():
    from pellar_navlet.engine.anomaly_detection import ZScoreTest

    test = ZScoreTest(threshold=4.5)
    assert pickle.loads(pickle.dumps(test)).threshold == 4.5
    frame = pd.DataFrame({"a": np.r_[np.zeros(99), 50.0] + np.arange(100) * 1e-3})
    results = Parallel(n_jobs=2, backend="loky")(delayed(run)(t, frame) for t in (test, ZScoreTest(threshold=3.0)))
    assert results[0] == test.run_test(frame)
