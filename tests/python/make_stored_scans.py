"""Writes data/stored_scans.db, the library file of the scans in stored_scans.py as the package
writes them under pandas 2.3 (the test reads it back under the running pandas and compares).

Run from this folder, in an environment with pandas 2.3 and the built package:
python make_stored_scans.py
"""

import os
import sqlite3
import sys
import tempfile
import warnings

import pandas as pd

import stored_scans

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    if not pd.__version__.startswith("2.3."):
        sys.exit(f"make_stored_scans.py writes the file under pandas 2.3; this is pandas {pd.__version__}.")
    from pellar_navlet.core.db.models import session
    from pellar_navlet.core.projects import open as open_project

    # Written in a folder of its own: only the database is kept, not the files beside it.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, stored_scans.FILE_NAME)
        session._use_dsn(f"sqlite:///{path}")
        factory = session.get_session()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            stored_scans.run_scans(stored_scans.make_snapshot(open_project(stored_scans.PROJECT)))
        factory.close()
        # The copy holds what the journal beside the file still held, in one file.
        target = os.path.join(HERE, "data", stored_scans.FILE_NAME)
        if os.path.exists(target):
            os.remove(target)
        source, copy = sqlite3.connect(path), sqlite3.connect(target)
        source.backup(copy)
        source.close()
        copy.close()
