"""The library's records: columns, defaults, paired relations, class operations and text forms."""

import datetime
import json
import math
import sqlite3
import threading

import pytest

import pellar_navlet.core.db.models as models
from library_processes import run_python
from pellar_navlet.core.db.models import (
    Base, ChartSubmission, Config, Data, DataConfig, DataFeatureProfile, Issue, IssueAggregate, Metric, Model,
    Project, Scan, ScanConfig, ScanStatus, ScanType, SchemaVersion, Segment, Snapshot, User,
)
from pellar_navlet.core.db.models.scan import SCAN_TYPE_MAP
from pellar_navlet.core.db.models.session import MultipleResultsFound, NoResultFound, get_session_factory
from pellar_navlet.core.db.migrate import apply_migrations_in_folder, get_available_migrations

ALPHABET = set("23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz")


def test_the_record_package_declares_nineteen_tables_and_exports_twenty_four_names():
    assert sorted(Base.metadata.tables) == sorted([
        "chartsubmission", "datafeatureprofile", "config", "contributor", "data", "dataconfig", "model", "migration",
        "project", "scan", "scanconfig", "scantype", "issue", "metric", "segment", "issueaggregate",
        "schema_version", "snapshot", "users"])
    assert models.__all__[0] == "Base" and len(models.__all__) == 24 and models.__all__[-1] == "get_session_factory"
    assert Base.metadata.tables["project"].columns == (
        "id", "name", "deleted", "owner_id", "created", "modified", "selection_criteria")


def test_loading_the_package_opens_no_database(library_env, private_home):
    run_python("import pellar_navlet.core.db.models", library_env)
    assert not (private_home / "library.db").exists()


def test_projects_get_ids_and_times_on_insert_and_modified_on_update(library_db):
    first, second, chosen = Project(name="a"), Project(name="b"), Project(id="mine", name="c")
    assert first.id is None
    library_db.add_all([first, second, chosen])
    library_db.commit()
    assert len(first.id) == 22 and set(first.id) <= ALPHABET and first.id != second.id and chosen.id == "mine"
    assert (first.deleted, first.modified) == (False, None) and isinstance(first.created, datetime.datetime)
    created = first.created
    first.name = "renamed"
    library_db.commit()
    assert first.modified is not None and first.created == created


def test_to_db_makes_a_project_owned_by_the_one_demo_user(library_db):
    class UserProject:
        name = "loans"

    record = Project.to_db(library_db, UserProject())
    assert record.id is None and record.selection_criteria is None
    library_db.add(record)
    library_db.commit()
    demo = User.get_current_user(library_db)
    assert record.owner is demo and record in demo.projects and record.owner_id == demo.id
    assert (demo.username, demo.is_active, demo.password, demo.modified) == ("demo", True, None, None)
    assert library_db.query(User).count() == 1
    assert User.identify(demo.id) is demo and User.lookup("demo") is demo and User.lookup("nobody") is None
    assert repr(demo) == '<User [1] demo "None">'
    assert demo.__json__() == ("id", "username", "full_name", "is_active", "roles")
    assert record.__json__() == ("id", "name", "owner_id", "created", "modified", "owner", "selection_criteria",
                                 "deleted")


def test_the_current_user_is_the_lowest_demo_when_several_exist(library_db):
    library_db.add_all([User(username="demo", full_name="first"), User(username="demo", full_name="second")])
    library_db.commit()
    assert User.get_current_user(library_db).full_name == "first"


@pytest.mark.parametrize("roles, names", [(None, []), ("a,b", ["a", "b"]), ("", [""]), ("a,, b", ["a", "", " b"])])
def test_rolenames_split_at_every_comma(roles, names):
    assert User(roles=roles).rolenames == names


def test_both_sides_of_a_relation_stay_in_step_and_lists_read_back_in_order(library_db):
    project = Project(name="p")
    late = Snapshot(name="late", created=datetime.datetime(2024, 1, 2))
    early = Snapshot(name="early", project=project, created=datetime.datetime(2024, 1, 1))
    project.snapshots.append(late)
    assert late.project is project and list(project.snapshots) == [early, late]
    late.project = None
    assert list(project.snapshots) == [early]
    project.snapshots.append(late)
    library_db.add(project)
    library_db.commit()
    assert late.project_id == project.id
    project_id = project.id
    library_db.close()
    read = library_db.get(Project, project_id)
    assert read is not project and [s.name for s in read.snapshots] == ["early", "late"]


def test_a_new_configuration_orphans_the_old_one(library_db):
    data = Data(name="d", hash="h")
    assert data.config is None
    old = DataConfig(config_details={"x": math.nan, "y": -math.inf})
    data.config = old
    library_db.add(data)
    library_db.commit()
    assert old.data is data and old.data_id == data.id
    new = DataConfig(config_details={"x": 1})
    data.config = new
    library_db.commit()
    assert old.data is None and old.data_id is None and new.data_id == data.id
    library_db.close()
    rows = library_db.query(DataConfig).all()
    assert sorted((row.data_id is None, json.dumps(row.config_details)) for row in rows) == [
        (False, '{"x": 1}'), (True, '{"x": "nan", "y": "-inf"}')]


def test_profiles_and_chart_submissions_take_their_defaults(library_db):
    profile = DataFeatureProfile(hash="nohash", feature="f", type=3, minimum_value=math.nan, maximum_value=2.0)
    chart = ChartSubmission(hash="h", summary={"f": [1, 2]})
    library_db.add_all([profile, chart])
    library_db.commit()
    assert (profile.num_missing_values, profile.percentage_missing_values) == (0, 0.0)
    assert isinstance(chart.id, int) and chart.created is not None
    library_db.close()
    assert library_db.get(DataFeatureProfile, profile.id).minimum_value is None
    data = Data(name="d", hash="nohash")
    library_db.add(data)
    library_db.commit()
    assert [p.feature for p in data.feature_profiles] == ["f"]


def test_config_gets_sets_and_shows_its_rows(library_db):
    assert Config.get(library_db, "missing") is None and Config.get_current_project_id(library_db) is None
    pending = Model(architecture="a", label="l")
    library_db.add(pending)
    Config.set(library_db, "k", {"v": math.nan})
    Config.set(library_db, "k", "abc")
    assert Config.get(library_db, "k") == "abc" and Config.get(library_db, "K") is None
    assert library_db.query(Config).filter_by(key="k").count() == 1
    assert isinstance(pending.created, datetime.datetime) and pending.id is not None
    Config.set(library_db, Config.CURRENT_PROJECT, 7)
    assert Config.get_current_project_id(library_db) == 7
    assert str(Config(key="uuid", value="abc")) == "<PELLAR:Config uuid=abc>"
    assert (Config.UUID, Config.CURRENT_PROJECT, Config.TELEMETRY_ENABLED) == ("uuid", "current-project",
                                                                               "telemetry-enabled")


@pytest.mark.parametrize(
    "start, end, seconds",
    [
        (datetime.datetime(2024, 1, 1, 10), datetime.datetime(2024, 1, 1, 10, 0, 1, 500000), 1.5),
        (None, datetime.datetime(2024, 1, 1), 0),
        (datetime.datetime(2024, 1, 1), None, 0),
        (datetime.datetime(2024, 1, 2), datetime.datetime(2024, 1, 1), -86400.0),
    ],
)
def test_scan_duration(start, end, seconds):
    assert Scan(start_time=start, end_time=end).duration == seconds


def test_scans_store_their_status_by_name_and_their_results_with_keys_filled(library_db, tmp_path):
    assert (SCAN_TYPE_MAP["DATA ISSUES"], SCAN_TYPE_MAP.get("SPARSITY"), len(SCAN_TYPE_MAP)) == ("Data", None, 11)
    scan = Scan(name="s", status=ScanStatus.COMPLETED, type=ScanType(name="A"), config=ScanConfig(config={}))
    parent = Segment(name="all", business_rule=None, volume_percent_total=0.5)
    child = Segment(name="c", parent=parent)
    scan.segments.extend([parent, child])
    scan.issues.append(Issue(issue="i", segment=child))
    scan.issues.append(Issue(issue="j"))
    scan.issuesaggregate.append(IssueAggregate(feature_count=3))
    scan.metrics.append(Metric(name="acc", value=0.9))
    library_db.add(scan)
    library_db.add(ScanType(name="B"))
    library_db.commit()
    assert scan.modified is None and scan.type.id == 1
    assert library_db.query(ScanType).filter_by(name="B").one().id == 2
    assert child.parent_id == parent.id and list(parent.children) == [child] and parent.parent_id is None
    assert scan.issues[0].segment_id == child.id and scan.issues[1].segment_id is None
    assert scan.config.scan_id == scan.id and scan.issuesaggregate[0].feature_count == 3
    assert repr(parent) == f"<Segment {parent.id}: {scan.id} None 0.5>"
    path = library_db_path(tmp_path)
    db = sqlite3.connect(path)
    assert db.execute("SELECT status, scantype_id FROM scan").fetchall() == [("COMPLETED", 1)]
    assert db.execute("SELECT feature_count FROM issueaggregate").fetchall() == [(3.0,)]
    library_db.close()
    read = library_db.get(Scan, scan.id)
    assert read.status is ScanStatus.COMPLETED and read.config.id == scan.config.id
    scan_name = read.name
    read.name = "renamed"
    library_db.commit()
    assert read.modified is not None and scan_name == "s"


def library_db_path(tmp_path):
    return tmp_path / "library.db"


def test_queries_answer_first_one_count_and_all(library_db):
    library_db.add_all([ScanType(name="x"), ScanType(name="x"), ScanType(name="y")])
    query = library_db.query(ScanType)
    assert query.count() == 3 and len(query.filter_by(name="x").all()) == 2
    assert query.filter_by(name="y").one().name == "y" and query.filter_by(name="z").one_or_none() is None
    assert query.filter_by(name="z").first() is None and query.filter_by(name=None).count() == 0
    with pytest.raises(NoResultFound):
        query.filter_by(name="z").one()
    with pytest.raises(MultipleResultsFound):
        query.filter_by(name="x").one_or_none()
    with pytest.raises(ValueError):
        query.filter_by(**{"name = name OR 1": 1})
    assert repr(SchemaVersion(version=-3)) == "<PELLAR:Schema version -3>"


def test_each_thread_has_its_own_session_through_one_factory(library_db):
    assert library_db is get_session_factory() and library_db() is library_db()
    seen = []
    thread = threading.Thread(target=lambda: seen.append(library_db()))
    thread.start()
    thread.join()
    assert seen[0] is not library_db()


def test_a_pending_migration_file_runs_with_shortuuid_and_is_recorded(library_db, tmp_path):
    folder = tmp_path / "migrations"
    folder.mkdir()
    (folder / "version1_baseline.sql").write_text("SELECT 1;")
    (folder / "0002_ids.sql").write_text("CREATE TABLE ids (x TEXT);\nINSERT INTO ids VALUES (shortuuid());\n")
    (folder / "10_later.sql").write_text("SELECT 2;")
    (folder / "9_earlier.webapi.sql").write_text("SELECT 3;")
    assert [m.name for m in get_available_migrations(str(folder))] == [
        "version1_baseline.sql", "0002_ids.sql", "9_earlier.webapi.sql", "10_later.sql"]
    apply_migrations_in_folder(library_db, str(folder))
    db = sqlite3.connect(library_db_path(tmp_path))
    assert len(db.execute("SELECT x FROM ids").fetchone()[0]) == 22
    assert [r[0] for r in db.execute("SELECT name FROM migration ORDER BY rowid")] == [
        "version1_baseline.sql", "0002_ids.sql", "10_later.sql"]


def test_a_session_keeps_only_records_in_use_or_changed_and_adds_records_linked_to_stored_ones(library_db, tmp_path):
    import gc
    import weakref

    scan, unused = Scan(name="s"), ScanType(name="unused")
    library_db.add_all([scan, unused])
    library_db.commit()
    gone = weakref.ref(unused)
    del unused
    gc.collect()
    assert gone() is None
    late = Issue(issue="late")
    late.scan = scan
    changed = library_db.query(ScanType).filter_by(name="unused").one()
    changed.name = "renamed"
    del changed
    gc.collect()
    library_db.commit()
    db = sqlite3.connect(library_db_path(tmp_path))
    assert db.execute("SELECT issue, scan_id FROM issue").fetchall() == [("late", scan.id)]
    assert db.execute("SELECT name FROM scantype").fetchall() == [("renamed",)]


def test_the_connect_hook_gives_sqlite_connections_a_fresh_shortuuid_per_call(library_db, tmp_path):
    from pellar_navlet.core.db.models.session import on_connect

    db = sqlite3.connect(tmp_path / "other.db")
    on_connect(db, None)
    first, second = db.execute("SELECT shortuuid(), shortuuid()").fetchone()
    assert len(first) == 22 and set(first) <= ALPHABET and first != second
    with pytest.raises(sqlite3.OperationalError):
        db.execute("SELECT shortuuid(1)")


def test_after_a_failed_commit_a_rollback_lets_the_same_records_be_written_again(library_db, tmp_path):
    scan = Scan(name="s", type=ScanType(name="t"))
    scan.issues.append(Issue(issue="bad", value=object()))
    library_db.add(scan)
    with pytest.raises(TypeError, match="takes text"):
        library_db.commit()
    library_db.rollback()
    scan.issues[0].value = "fine"
    library_db.add(scan)
    library_db.commit()
    db = sqlite3.connect(library_db_path(tmp_path))
    assert db.execute("SELECT count(*) FROM scan").fetchone() == (1,)
    assert db.execute("SELECT value, scan_id FROM issue").fetchall() == [("fine", scan.id)]


def test_a_stored_record_added_again_after_close_writes_its_changes(library_db, tmp_path):
    kind = ScanType(name="before")
    library_db.add(kind)
    library_db.commit()
    library_db.close()
    kind.name = "after"
    library_db.add(kind)
    library_db.commit()
    db = sqlite3.connect(library_db_path(tmp_path))
    assert db.execute("SELECT id, name FROM scantype").fetchall() == [(kind.id, "after")]
