import os
import sqlite3
import subprocess
import sys

import pytest

from pellar_navlet.engine.db import db
from pellar_navlet.engine.db.migrate import (
    Migration,
    MigrationVersionError,
    apply_migrations_in_folder,
    get_applied_migrations,
    get_available_migrations,
    migrate,
)


def test_files_are_ordered_and_described(tmp_path):
    for name in ["0003_b.webapi.sql", "version10.sql", "0003_a.sql", "version2.sql"]:
        (tmp_path / name).write_text("")
    (tmp_path / "notes.txt").write_text("")
    found = get_available_migrations(tmp_path)
    assert found == [Migration("version2.sql", 2, False), Migration("0003_a.sql", 3, False),
                     Migration("0003_b.webapi.sql", 3, True), Migration("version10.sql", 10, False)]
    assert len({Migration("a1.sql", 1, False), Migration("a1.sql", 1, False)}) == 1


def test_a_name_without_a_digit_is_a_version_error(tmp_path):
    (tmp_path / "init.sql").write_text("")
    with pytest.raises(MigrationVersionError, match="^No matching version found for init.sql$"):
        get_available_migrations(tmp_path)
    assert issubclass(MigrationVersionError, ValueError)


def test_migrate_and_apply_on_the_sessions_of_the_process(engine_db, tmp_path):
    migrate(db.get_engine(), db.get_scoped_session())
    (tmp_path / "0002_more.sql").write_text("CREATE TABLE more (x INTEGER);\nINSERT INTO more VALUES (1);\n")
    apply_migrations_in_folder(engine_db, tmp_path)
    assert get_applied_migrations(engine_db, get_available_migrations(tmp_path), False) == {
        "0001_engine_tables.sql", "0002_more.sql"}
    path = db.get_dsn()[len("sqlite:///"):]
    assert sqlite3.connect(path).execute("SELECT x FROM more").fetchall() == [(1,)]


LEGACY = """
import logging, sys, types
sys.modules["pellar_web_api"] = types.ModuleType("pellar_web_api")
logging.basicConfig(level=logging.INFO, stream=sys.stdout, format="%(name)s %(message)s")
from pellar_navlet.engine.db import db
db.get_session()
"""


def test_a_legacy_database_runs_the_pending_files_and_a_web_process_logs_them(tmp_path):
    path = tmp_path / "legacy.db"
    with sqlite3.connect(path) as legacy:
        legacy.execute("CREATE TABLE schema_version (version INTEGER PRIMARY KEY)")
        legacy.execute("INSERT INTO schema_version VALUES (4)")
    env = dict(os.environ, PELLAR_DSN=f"sqlite:///{path}")
    done = subprocess.run([sys.executable, "-c", LEGACY], env=env, capture_output=True, text=True, check=True)
    assert "pellar_navlet.engine.db.migrate Applying 0001_engine_tables.sql" in done.stdout.splitlines()
    rows = sqlite3.connect(path).execute("SELECT name FROM migration").fetchall()
    assert rows == [("0001_engine_tables.sql",)]
