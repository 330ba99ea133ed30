"""scikit-learn's parallel loops in a test run their tasks in the test's own thread, so that no
task swaps the process's warning filters under another (tests/python/conftest.py): a threaded
task's reset of the filters could empty the test's own list, after which the test's warnings
no longer raised and every later loop warned that its tasks lacked scikit-learn's configuration."""

import threading
import warnings

import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.utils.parallel import Parallel, delayed


def test_a_loop_that_prefers_threads_runs_its_tasks_in_the_test_thread():
    threads = Parallel(n_jobs=4, prefer="threads")(delayed(threading.get_ident)() for _ in range(16))
    assert set(threads) == {threading.get_ident()}


def test_forests_of_several_jobs_leave_the_tests_warning_filters_as_they_were():
    rng = np.random.default_rng(0)
    rows = rng.normal(size=(500, 4))
    labels = (rows[:, 0] + rng.normal(0, 0.5, 500) > 0).astype(int)
    filters, entries = warnings.filters, list(warnings.filters)
    for seed in range(10):
        forest = RandomForestClassifier(n_estimators=16, n_jobs=4, random_state=seed).fit(rows, labels)
        forest.predict_proba(rows)
        assert warnings.filters is filters and warnings.filters == entries, seed
    # The suite's warnings still raise.
    with pytest.raises(UserWarning, match="still an error"):
        warnings.warn("still an error", UserWarning)
