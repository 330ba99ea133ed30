import os
import stat
import subprocess
import sys
import threading

from pellar_navlet.engine.db import db

SHOW = """
import json, os, sqlite3
from pellar_navlet.engine.db import db
from pellar_navlet.engine.db.models import Config
os.environ["PELLAR_DSN"] = "sqlite:////nowhere/else.db"
session = db.get_session()
path = db.get_dsn()[len("sqlite:///"):]
names = [r[0] for r in sqlite3.connect(path).execute("SELECT name FROM migration ORDER BY rowid")]
print(json.dumps({"dsn": db.get_dsn(), "uuid": Config.get(session, Config.UUID), "migrations": names}))
"""


def run_process(env):
    done = subprocess.run([sys.executable, "-c", SHOW], env=env, capture_output=True, text=True, check=True)
    import json

    return json.loads(done.stdout)


def test_a_fresh_database_is_created_in_the_data_directory_and_migrated_once(private_home):
    env = dict(os.environ, HOME=str(private_home), XDG_DATA_HOME=str(private_home / "data"))
    env.pop("PELLAR_DSN", None)
    first = run_process(env)
    folder = private_home / "data" / "pellar_navlet"
    assert first["dsn"] == "sqlite:///" + str(folder / "pellar_navlet_engine.db")
    assert first["migrations"] == ["0001_engine_tables.sql"]
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700
    assert stat.S_IMODE((folder / "pellar_navlet_engine.db").stat().st_mode) == 0o600
    second = run_process(env)
    assert second == first


def test_the_url_comes_from_the_environment_the_process_started_with(tmp_path, private_home):
    target = tmp_path / "chosen.db"
    env = dict(os.environ, HOME=str(private_home), XDG_DATA_HOME=str(private_home / "data"),
               PELLAR_DSN=f"sqlite:///{target}")
    shown = run_process(env)
    assert shown["dsn"] == f"sqlite:///{target}" and target.exists()
    assert not (private_home / "data").exists()


def test_sessions_are_per_thread(engine_db):
    assert db.get_session() is engine_db
    assert db.get_scoped_session()() is engine_db
    assert db.get_engine() is db.get_engine()
    seen = []
    thread = threading.Thread(target=lambda: seen.append(db.get_session()))
    thread.start()
    thread.join()
    assert seen[0] is not engine_db


def test_close_session_leaves_the_session_usable(engine_db):
    db.close_session()
    assert db.get_session() is engine_db and not engine_db.in_transaction


def test_short_uuids_are_new_on_every_call():
    assert len({db._generate_shortuuid() for _ in range(50)}) == 50


def test_an_empty_url_fails_at_first_use():
    db._use_dsn("")
    try:
        import pytest

        with pytest.raises(db.DatabaseError, match="Could not parse"):
            db.get_session()
        assert db.get_dsn() == ""
    finally:
        db._use_dsn("sqlite://")


def test_the_package_loads_without_a_home_directory_and_the_default_database_says_why():
    env = {key: value for key, value in os.environ.items()
           if key not in ("HOME", "XDG_DATA_HOME", "PELLAR_DSN")}
    code = ("from pellar_navlet.engine.db import db\n"
            "try:\n    db.get_session()\nexcept KeyError as error:\n    print(error)\n")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert "HOME is not set" in done.stdout
