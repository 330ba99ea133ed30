"""A cached frame's owner freed while the driver waits for one of Spark's answers (a collection
can run there, at any allocation) must not call Spark from there: the release would write its
own command into the middle of that exchange, and every later answer would be read for the
wrong question. Its frame is released once the library next talks to Spark."""

import gc

import pandas as pd
import pytest

from pellar_navlet.spark.datasets import SimpleSparkDataset
from pellar_navlet.spark.models import SparkPrecalculatedModel

pytestmark = pytest.mark.spark


class FreesOnRead:
    """The connection's reader, which drops the last reference to the owners it holds just
    before the first answer is read: their destructors run inside the exchange, as under a
    collection there."""

    def __init__(self, stream, owners):
        self.stream, self.owners = stream, owners

    def readline(self, *args):
        while self.owners:
            self.owners.pop()
        return self.stream.readline(*args)

    def __getattr__(self, name):
        return getattr(self.stream, name)


def dataset_over(frame):
    return SimpleSparkDataset(training_data=frame, validation_data=frame, target_name="y",
                              feature_names=["x"], categorical_features=[], continuous_features=["x"])


OWNERS = {
    "precalculated model": lambda frame: (SparkPrecalculatedModel(frame, "x"), frame),
    "dataset": lambda frame: (dataset_over(frame), None),
}


@pytest.mark.parametrize("make", OWNERS.values(), ids=OWNERS.keys())
def test_an_owner_freed_inside_a_spark_exchange_leaves_the_exchange_whole(spark, make):
    frame = spark.createDataFrame(pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": [0, 1, 0]}))
    owner, held = make(frame)
    cached = held if held is not None else owner._all_data
    assert cached.is_cached
    counted = spark.range(7)
    client = spark.sparkContext._gateway._gateway_client
    counted.count()  # this thread's connection exists
    connection = client.get_thread_connection()
    owners = [owner]
    del owner
    connection.stream = FreesOnRead(connection.stream, owners)
    try:
        assert counted.count() == 7
    finally:
        connection.stream = connection.stream.stream
    assert not owners
    # Every later answer belongs to its own question.
    assert spark.range(5).count() == 5 and frame.count() == 3
    assert [r.x for r in frame.orderBy("x").collect()] == [1.0, 2.0, 3.0]
    # The frame is released once the library next talks to Spark.
    gc.collect()
    SparkPrecalculatedModel(spark.range(2), "id")
    assert not cached.is_cached
