"""The library database as a new user meets it: created and migrated by the first session of
the first process, left alone by later ones, and migrated once however many ask at once."""

import json
import os
import sqlite3
import subprocess
import sys
import threading
import time
import uuid

from library_processes import run_python
from pellar_navlet.core.db.models import Config, get_session

SHOW = """
import json, sqlite3
from pellar_navlet.core.db.models import Config, get_session
from pellar_navlet.core.db.models.session import get_dsn
session = get_session()
path = get_dsn()[len("sqlite:///"):]
db = sqlite3.connect(path)
print(json.dumps({
    "dsn": get_dsn(),
    "uuid": Config.get(session, Config.UUID),
    "migrations": db.execute("SELECT name, date FROM migration ORDER BY rowid").fetchall(),
    "tables": sorted(r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")),
}))
"""

TABLES = sorted(["chartsubmission", "datafeatureprofile", "config", "contributor", "data", "dataconfig", "model",
                 "migration", "project", "scan", "scanconfig", "scantype", "issue", "metric", "segment",
                 "issueaggregate", "schema_version", "snapshot", "users"])


def test_the_first_session_creates_and_migrates_the_file_and_a_second_process_applies_nothing(library_env,
                                                                                               private_home):
    first = json.loads(run_python(SHOW, library_env))
    assert first["dsn"] == library_env["PELLAR_NAVLET_DSN"]
    assert first["tables"] == TABLES
    assert [name for name, _ in first["migrations"]] == ["version1_baseline.sql"]
    assert uuid.UUID(first["uuid"]).version == 1
    second = json.loads(run_python(SHOW, library_env))
    assert second == first
    assert not (private_home / "data").exists()


def test_without_an_address_the_default_file_of_the_data_directory_is_used(library_env, private_home):
    del library_env["PELLAR_NAVLET_DSN"]
    shown = json.loads(run_python(SHOW, library_env))
    default = private_home / "data" / "pellar_navlet" / "pellar_navlet_core.db"
    assert shown["dsn"] == f"sqlite:///{default}" and default.exists()


def test_the_address_is_read_when_the_session_module_loads(library_env, tmp_path):
    script = """
import os
os.environ["PELLAR_NAVLET_DSN"] = "sqlite:///" + os.environ["LATER"]
from pellar_navlet.core.db.models.session import get_dsn
os.environ["PELLAR_NAVLET_DSN"] = "sqlite:////nowhere/else.db"
print(get_dsn())
"""
    library_env["LATER"] = str(tmp_path / "from_dotenv.db")
    assert run_python(script, library_env).strip() == f"sqlite:///{tmp_path / 'from_dotenv.db'}"


def test_an_address_of_another_database_kind_is_refused_without_repeating_it(library_env):
    library_env["PELLAR_NAVLET_DSN"] = "postgresql://user:hunter2@host/db"
    script = """
from pellar_navlet.core.db.models import get_session
try:
    get_session()
except Exception as error:
    print(type(error).__name__, error)
"""
    shown = run_python(script, library_env)
    assert "library database" in shown and "hunter2" not in shown


def test_the_file_of_the_address_is_the_sqlite_path_and_a_missing_folder_is_named(library_env, private_home):
    script = """
import sqlite3
from pellar_navlet.core.db.models.session import SQLITE_DB_PATH, get_session
from pellar_navlet.core.projects import open as open_project
try:
    open_project("churn", create_if_missing=True)
except Exception as error:
    print(type(error).__name__, error)
else:
    print(SQLITE_DB_PATH, sqlite3.connect(SQLITE_DB_PATH).execute("SELECT name FROM project").fetchall())
"""
    shown = run_python(script, library_env).strip()
    assert shown == f"{private_home / 'library.db'} [('churn',)]"
    missing = private_home / "no such folder"
    library_env["PELLAR_NAVLET_DSN"] = f"sqlite:///{missing / 'library.db'}"
    shown = run_python(script, library_env).strip()
    assert shown == (f"DatabaseError The library database file {missing / 'library.db'} cannot be opened: its folder "
                     f"{missing} does not exist. Make the folder, or give a database URL whose file lies in an "
                     "existing folder.")
    assert not missing.exists() and not (private_home / "data").exists()


def legacy_database(path, version):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE schema_version (version INTEGER NOT NULL, PRIMARY KEY (version))")
    db.execute("INSERT INTO schema_version VALUES (?)", (version,))
    db.execute("CREATE TABLE project (id VARCHAR NOT NULL, name VARCHAR, PRIMARY KEY (id))")
    db.execute("INSERT INTO project VALUES ('old', 'kept')")
    db.commit()
    db.close()


def test_a_legacy_database_below_the_baseline_runs_and_records_it_and_keeps_its_rows(library_env, private_home):
    legacy_database(private_home / "library.db", 0)
    shown = json.loads(run_python(SHOW, library_env))
    assert [name for name, _ in shown["migrations"]] == ["version1_baseline.sql"]
    assert shown["tables"] == TABLES
    db = sqlite3.connect(private_home / "library.db")
    assert db.execute("SELECT id, name FROM project").fetchall() == [("old", "kept")]


def test_a_legacy_database_at_the_baseline_counts_it_as_applied_by_its_largest_version(library_env, private_home):
    legacy_database(private_home / "library.db", 1)
    db = sqlite3.connect(private_home / "library.db")
    db.execute("INSERT INTO schema_version VALUES (0)")
    db.commit()
    shown = json.loads(run_python(SHOW, library_env))
    assert shown["migrations"] == [] and shown["tables"] == TABLES


RACE = """
import json, sys, threading, time
from pathlib import Path
from pellar_navlet.core.db.models import User, get_session
go = Path(sys.argv[1])
while not go.exists():
    time.sleep(0.001)
barrier = threading.Barrier(2)
errors = []
def first_use():
    try:
        barrier.wait()
        session = get_session()
        User.get_current_user(session)
        session.commit()
    except Exception as error:
        errors.append(repr(error))
threads = [threading.Thread(target=first_use) for _ in range(2)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(json.dumps(errors))
"""


def test_two_threads_in_each_of_two_processes_migrate_once_and_make_one_demo_user(library_env, private_home, tmp_path):
    go = tmp_path / "go"
    processes = [subprocess.Popen([sys.executable, "-c", RACE, str(go)], env=library_env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True) for _ in range(2)]
    time.sleep(1.0)
    go.touch()
    for process in processes:
        out, err = process.communicate(timeout=60)
        assert process.returncode == 0, err
        assert json.loads(out) == []
    db = sqlite3.connect(private_home / "library.db")
    assert db.execute("SELECT count(*) FROM config WHERE key = 'uuid'").fetchone() == (1,)
    assert db.execute("SELECT count(*) FROM users WHERE username = 'demo'").fetchone() == (1,)
    assert db.execute("SELECT name FROM migration").fetchall() == [("version1_baseline.sql",)]


WRITE_AT_ONCE = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=0)
try:
    db.execute("BEGIN IMMEDIATE")
    print("written")
except sqlite3.OperationalError as error:
    print(error)
"""


def test_a_thread_that_connects_while_another_writes_leaves_the_file_locked(library_db, tmp_path):
    library_db.add(Config(key="held", value=1))
    library_db.flush()  # this thread's write transaction, still open

    def first_query():  # the thread's own session: a second connection to the file
        assert Config.get(get_session(), "missing") is None

    thread = threading.Thread(target=first_query)
    thread.start()
    thread.join()
    try:
        shown = run_python(WRITE_AT_ONCE, dict(os.environ), str(tmp_path / "library.db")).strip()
        assert shown == "database is locked"
    finally:
        library_db.rollback()
