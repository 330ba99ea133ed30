"""The root cause of repeated record ids: the walk keeps the id columns the failed test compared."""

import copy
import json

import pytest

from pellar_navlet.core.db.models.session import _use_dsn as use_library_dsn
from pellar_navlet.engine.daemons.request_handlers.handlers import handle_run_rca
from pellar_navlet.engine.implementations.rca import PellarRCARecommender
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
from pellar_navlet.engine.test_pool import ConfigTestPool

# Line 6 appends five customers a second time; line 7 rounds an amount and keeps the repeats.
SCRIPT = """\
import numpy as np
import pandas as pd

rng = np.random.default_rng(3)
raw = pd.DataFrame({"customer_id": [f"c{i:04d}" for i in range(300)], "amount": rng.normal(10.0, 2.0, 300)})
repeated = pd.concat([raw, raw.head(5)], ignore_index=True)
clean = repeated.assign(amount=repeated["amount"].round(1))
"""


class Publisher:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(json.loads(json.dumps(obj)))


@pytest.fixture
def library_db(tmp_path):
    use_library_dsn(f"sqlite:///{tmp_path / 'core.db'}")
    yield
    use_library_dsn("sqlite://")


def state(scan, name):
    return next(s for s in scan.values if name in s.names)


def test_the_walk_of_repeated_ids_ends_where_they_were_repeated(library_db):
    scanned = DebuggerCodeScanner().scan_code(SCRIPT)
    test = copy.deepcopy(next(t for t in ConfigTestPool().list_all_configs if t.alias == "duplicate_record_ids"))
    # As the recommender binds it: the dataset and its id columns.
    test.parameters.update(dataset=state(scanned, "clean").object_id, features=["customer_id"])
    record = PellarV1ContextAwareRunner(scanned, rca_recommender=PellarRCARecommender()).run(test)
    assert record.number_of_issues() == 5 and record.rca_config is not None
    publisher = Publisher()
    handle_run_rca({"action": "rca", "test_id": "t-1", "path": "ids.py", "test_config": json.loads(test.to_json()),
                    "rca_config": json.loads(record.rca_config.model_dump_json())}, {"ids.py": scanned}, publisher, None)
    [message] = publisher.sent
    assert message["type"] == "rca_result", message
    interpretation = message["result"]["interpretation"]
    assert 'Tested : Dataset with variable names "raw" (created on line 5)' in interpretation
    assert ("for feature set {'customer_id'} found at: "
            'Dataset with variable names "repeated" (created on line 6)') in interpretation
