"""Running a piece of code under some of the session's settings changed, and telling whether it left
them as it found them."""

import contextlib

ADAPTIVE, PARTITIONS = "spark.sql.adaptive.enabled", "spark.sql.shuffle.partitions"


@contextlib.contextmanager
def settings_set(spark, settings, keys=()):
    """The block runs with `settings` set on the session (None: not set); after it, the session's own
    values of the settings and of `keys` are put back."""
    conf = spark.conf
    kept = {key: conf.get(key, None) for key in (*settings, *keys)}
    try:
        for key, value in settings.items():
            conf.unset(key) if value is None else conf.set(key, value)
        yield
    finally:
        for key, value in kept.items():
            conf.unset(key) if value is None else conf.set(key, value)


def under_settings(spark, settings, build, keys=(ADAPTIVE, PARTITIONS)):
    """(result of `build()` with `settings` set on the session (None: not set), whether `keys` read the
    same after it as before it). The session's own settings are put back after."""
    conf = spark.conf
    with settings_set(spark, settings, keys):
        before = {key: conf.get(key, None) for key in keys}
        result = build()
        return result, {key: conf.get(key, None) for key in keys} == before
