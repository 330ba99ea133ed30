"""Projects: opening by name on a real library database file, identity, text forms, renames and KPIs."""

import json

import pandas as pd
import pytest

from pellar_navlet.core.db.events import Events, register_handler
from pellar_navlet.core.projects import Project, get_all_projects, open as open_project

from project_records import rows


class Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)


class TestOpen:
    def test_open_creates_once_then_reads_back(self, library_file):
        created = Recorder()
        register_handler(Events.PROJECT_CREATED, created)
        first = open_project("churn")
        assert first.id and len(created.calls) == 1
        second = open_project("churn")
        assert len(created.calls) == 1
        assert second is not first and second == first and hash(second) == hash(first) and second.id == first.id
        assert [r["name"] for r in rows(library_file, "project")] == ["churn"]
        assert second.kpis["nr_issues_found"] == 0 and second.kpis["types_pipeline_run"] == []

    def test_names_are_exact_and_missing_projects_are_refused(self, library_file):
        open_project("churn")
        open_project("Churn")
        assert sorted(r["name"] for r in rows(library_file, "project")) == ["Churn", "churn"]
        with pytest.raises(FileNotFoundError, match="^No existing project 'absent'$"):
            open_project("absent", create_if_missing=False)
        assert len(rows(library_file, "project")) == 2

    def test_of_rows_sharing_a_name_the_oldest_wins(self, library_file):
        older = Project("churn")
        Project("churn")
        assert len(rows(library_file, "project")) == 2
        assert [p.id for p in get_all_projects()] == [older.id]
        assert open_project("churn").id == older.id


class TestProject:
    def test_equality_hash_and_text_forms(self, library_file):
        project = Project("churn", _id="abc")
        assert rows(library_file, "project") == []
        assert repr(project) == '<PELLAR:Project [abc] "churn">'
        unsaved = Project("n", _id="x")
        unsaved.id = None
        assert repr(unsaved) == '<PELLAR:Project [None] "n">'
        assert project == Project("churn", _id="other") and project != "churn"
        assert len({project, Project("churn", _id="z")}) == 1
        assert project.get_initial_pipeline() is None and project.get_final_pipeline() is None

    def test_html_form_escapes_the_users_text(self, library_file):
        project = Project("<b>a&b</b>", _id="<i>")
        assert project._repr_html_() == "\n<h3>&lt;b&gt;a&amp;b&lt;/b&gt;</h3>\n<p>Project ID: &lt;i&gt;</p>\n"

    def test_the_callers_kpi_map_is_kept_and_completed(self, library_file):
        mine = {"nr_issues_found": 5}
        project = Project("k", _id="1", _kpis=mine)
        assert project.kpis is mine and mine["nr_issues_found"] == 5 and mine["nr_pipelines_run"] == 0
        assert len(mine) == 13

    def test_renaming_stores_the_row_and_a_failed_store_is_undone(self, library_file):
        project = open_project("before")
        updated = Recorder()
        register_handler(Events.PROJECT_UPDATED, updated)
        project.name = "before"
        assert updated.calls == []
        project.selection_criteria = "age > 30"
        project.name = "after"
        assert len(updated.calls) == 2
        assert [(r["name"], r["selection_criteria"]) for r in rows(library_file, "project")] == [("after", "age > 30")]
        orphan = Project("orphan", _id="no-such-row")
        with pytest.raises(KeyError):
            orphan.name = "renamed"
        assert orphan.name == "orphan"


class TestKpis:
    def test_counters_lists_and_headline_values(self, library_file):
        project = open_project("kpis")
        seen = Recorder()
        register_handler(Events.PROJECT_KPIS_UPDATED, seen)
        first = {"percentage_fn_privileged": 0.3, "percentage_fn_unprivileged": 0.5,
                 "diff_priv_unpriv_due_mislabel": 0.2, "additional_good_customers_potential_gain": 10}
        second = dict(first, percentage_fn_privileged=0.1, only_data=1)
        debias = {"decrease_in_diff_priv_unpriv_due_mislabel": 0.1, "decrease_in_nr_customers_mislabeled_due_bias": 3,
                  "percentage_capture_additional_good_customers": 0.4, "only_debias": 2}
        project.update_kpis(types_pipeline_run=["data"], nr_issues_found=3, data_pipeline_kpis=first)
        project.update_kpis(types_pipeline_run=["data"], nr_issues_found=4, nr_issues_tested=0,
                            data_pipeline_kpis=second, debias_pipeline_kpis=debias, pipeline_object=object())
        project.update_kpis(data_pipeline_kpis={})
        kpis = project.kpis
        assert kpis["types_pipeline_run"] == ["data"] and kpis["nr_issues_found"] == 7 and kpis["nr_issues_tested"] == 0
        assert kpis["data_pipeline_kpis"] == [first, second] and kpis["percentage_fn_privileged"] == 0.1
        assert kpis["percentage_capture_additional_good_customers"] == 0.4
        assert len(seen.calls) == 3 and seen.calls[0] == (project, kpis)
        table = project.get_kpis_dataframe()
        assert list(table.index) == [0, 1, 2] and pd.isna(table.loc[0, "only_debias"]) and table.loc[2, "only_debias"] == 2
        assert json.loads(project.get_kpis()) == kpis and project.get_kpis().startswith('{\n  "nr_issues_found"')

    def test_a_new_project_shows_empty_kpi_tables(self, library_file):
        project = open_project("empty")
        assert project.get_kpis_dataframe().shape == (0, 0)
        with pytest.raises(KeyError):
            project.update_kpis(data_pipeline_kpis={"percentage_fn_privileged": 1})


OPEN_IN_PROCESS = """
import sys
from pellar_navlet.core.projects import open as open_project
print(open_project("race").id)
"""


def test_processes_opening_one_new_name_together_make_one_row(tmp_path):
    import os
    import subprocess
    import sys

    database = tmp_path / "shared.db"
    env = dict(os.environ, PELLAR_NAVLET_DSN=f"sqlite:///{database}")
    # The first process makes the tables, so that the race is on the project alone.
    subprocess.run([sys.executable, "-c", "from pellar_navlet.core.projects import get_all_projects as g; g()"],
                   env=env, check=True, timeout=120)
    started = [subprocess.Popen([sys.executable, "-c", OPEN_IN_PROCESS], env=env, stdout=subprocess.PIPE, text=True)
               for _ in range(4)]
    ids = {process.communicate(timeout=120)[0].strip() for process in started}
    assert all(process.returncode == 0 for process in started)
    assert len(ids) == 1 and [r["id"] for r in rows(database, "project")] == list(ids)
