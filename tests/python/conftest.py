import pytest


@pytest.fixture
def private_home(tmp_path, monkeypatch):
    """A per-user home of the test's own: data and configuration folders inside tmp_path."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / "config"))
    return home
