"""Fixtures of the library tests: a clean configuration stack around every test, and configuration files."""

import json

import pytest

from pellar_navlet.core import config


@pytest.fixture(autouse=True)
def clean_config_state():
    yield
    config.clear_config()
    config._current_pipeline_and_run_ids.clear()
    config._current_scan_names.clear()
    config._current_overriden_config.clear()


@pytest.fixture
def write_config(tmp_path):
    def write(name, document, encoding="utf-8"):
        path = tmp_path / name
        path.write_bytes(json.dumps(document).encode(encoding))
        return path

    return write
