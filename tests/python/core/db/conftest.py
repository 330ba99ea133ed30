import os
import pytest


@pytest.fixture
def library_env(private_home):
    """The environment of a new user whose library database is a file in a private home."""
    env = dict(os.environ, HOME=str(private_home), XDG_DATA_HOME=str(private_home / "data"),
               XDG_CONFIG_HOME=str(private_home / "config"))
    env["PELLAR_NAVLET_DSN"] = f"sqlite:///{private_home / 'library.db'}"
    return env


@pytest.fixture
def library_db(tmp_path):
    """This process pointed at a fresh library database file; yields the session factory."""
    from pellar_navlet.core.db.models import session as module

    previous = module.get_dsn()
    module._use_dsn(f"sqlite:///{tmp_path / 'library.db'}")
    factory = module.get_session()
    yield factory
    factory.close()
    module._use_dsn(previous)
