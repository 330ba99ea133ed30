"""One local Spark session for the test process (Java and PySpark are test requirements): a
parallel run starts one at most on each worker at a time, on two cores, with its scratch folders
in the worker's temporary folder, and a 16 MB limit on what one job may bring back to the driver.

A session and its JVM hold about 1 GB. The process keeps them only while its tests use them:
when the process moves on to a test of another module that does not ask for `spark` (or has
no test left), the session stops and its JVM exits, so a worker does not carry a JVM through
the rest of a run; a later test that asks for `spark` starts a new one. The collection puts
the tests that use Spark first (the root conftest), in each module too, and a worker runs a
module's tests in a row (`--dist loadscope`), so a worker usually starts one session and
stops it once."""

import pytest

from local_spark import GENERATED, local_spark
from session_settings import settings_set


def uses_spark(item):
    return "spark" in getattr(item, "fixturenames", ())


def session_done_after(item, nextitem):
    """Whether the session is of no more use once `item` is torn down. The rest of a module
    keeps it: that module's fixtures may hold frames of the session until the module ends."""
    return nextitem is None or (not uses_spark(nextitem) and nextitem.path != item.path)


@pytest.fixture(scope="module")
def spark(tmp_path_factory):
    return local_spark.get(tmp_path_factory)


@pytest.hookimpl(wrapper=True)
def pytest_runtest_teardown(item, nextitem):
    # The test's own teardown first: module fixtures that hold frames of the session end
    # before the session does.
    try:
        return (yield)
    finally:
        if session_done_after(item, nextitem):
            local_spark.stop()


def pytest_sessionfinish(session):
    local_spark.stop()


@pytest.fixture(params=["true", "false"], ids=["ansi", "no-ansi"])
def ansi(request, spark):
    """Runs a test with the session's ANSI mode on, then off; the setting is restored after."""
    previous = spark.conf.get("spark.sql.ansi.enabled")
    spark.conf.set("spark.sql.ansi.enabled", request.param)
    yield request.param
    spark.conf.set("spark.sql.ansi.enabled", previous)


@pytest.fixture
def generated_code(spark):
    """Runs a test with the session compiling its plans to generated code, as a user's session does;
    the session's own settings are back after the test."""
    with settings_set(spark, GENERATED):
        yield
