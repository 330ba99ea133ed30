import pytest

from pellar_navlet.engine.db import db


@pytest.fixture
def engine_db(tmp_path):
    """The process's engine database pointed at a fresh file; yields the thread's session."""
    db._use_dsn(f"sqlite:///{tmp_path / 'engine.db'}")
    yield db.get_session()
    db._use_dsn("sqlite://")
