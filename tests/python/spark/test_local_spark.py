"""The test run's own Spark session: stopping it ends its JVM, and a new one starts after."""

import pytest

from local_spark import local_spark

pytestmark = pytest.mark.spark


def test_a_stopped_session_ends_its_jvm_and_the_next_one_starts_a_new_jvm(spark, tmp_path_factory):
    from pyspark import SparkContext

    assert spark.range(5).count() == 5
    first_jvm = SparkContext._gateway.proc
    assert first_jvm.poll() is None

    local_spark.stop()
    assert first_jvm.poll() is not None
    assert SparkContext._active_spark_context is None

    again = local_spark.get(tmp_path_factory)
    second_jvm = SparkContext._gateway.proc
    assert second_jvm.pid != first_jvm.pid and second_jvm.poll() is None
    assert again.createDataFrame([(1,), (2,)], "x long").groupBy().sum("x").first()[0] == 3
    assert again.conf.get("spark.sql.session.timeZone") == "UTC"
