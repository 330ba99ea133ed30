"""A Spark dataset build announces its dataset, as a pandas build does, and the library file
holds the dataset's row right after the build."""

import sqlite3

import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.db import events
from pellar_navlet.core.db.events import Events, register_handler
from pellar_navlet.spark.datasets.builders import BiasSparkDatasetBuilder, SimpleSparkDatasetBuilder

pytestmark = pytest.mark.spark

PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)


@pytest.fixture(scope="module")
def frame(spark):
    return spark.createDataFrame([(float(i), i % 2, (i // 2) % 2) for i in range(20)], ["income", "sex", "approved"])


@pytest.mark.parametrize("builder", [
    lambda frame, **flag: SimpleSparkDatasetBuilder.dataset(features=frame, label="approved", name="loans", **flag),
    lambda frame, **flag: BiasSparkDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS,
                                                          name="loans", **flag),
], ids=["simple", "bias"])
def test_a_spark_build_announces_its_dataset_and_stores_its_row(library_file, frame, builder, monkeypatch):
    seen = []

    def on_created(dataset):
        seen.append(dataset)

    # The handler list is put back afterwards: the registered handler is held weakly and dies
    # with the test, leaving a dead reference behind for the tests that follow.
    monkeypatch.setitem(events.EVENT_HANDLERS, Events.DATASET_CREATED, list(events.EVENT_HANDLERS[Events.DATASET_CREATED]))
    register_handler(Events.DATASET_CREATED, on_created)
    dataset = builder(frame)
    assert len(seen) == 1 and seen[0] is dataset
    builder(frame, register_creation=False)
    assert len(seen) == 1
    with sqlite3.connect(library_file) as connection:
        rows = connection.execute("SELECT name, hash FROM data").fetchall()
    assert rows == [("loans", dataset.overall_checksum)]
