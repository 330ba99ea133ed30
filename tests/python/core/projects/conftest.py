import pytest


@pytest.fixture
def library_file(tmp_path):
    """This process pointed at a fresh library database file; yields the file's path."""
    from pellar_navlet.core.db.models import session as module

    path = tmp_path / "library.db"
    previous = module.get_dsn()
    module._use_dsn(f"sqlite:///{path}")
    factory = module.get_session()
    yield path
    factory.close()
    module._use_dsn(previous)

