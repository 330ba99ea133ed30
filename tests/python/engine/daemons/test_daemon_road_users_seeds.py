"""The road of a new user's scripts (a planted copy of each, and each clean twin) finds the same
in a daemon whose text hashes are seeded otherwise: the same tests recommended, bound to the same
variables of the same lines, and the same issues of those that fail."""

import zmq

from road_shapes_users import PLANTS, SHAPES, write_shape
from test_daemon_road import run_road
from test_daemon_road_shapes_written import outcome
from users_road import prepared_home, users_daemon  # noqa: F401 (a fixture)


def test_every_road_finds_the_same_under_another_hash_seed(users_daemon, start_daemon, shared_vendor,
                                                                    tmp_path):
    home = tmp_path / "other-home"
    home.mkdir()
    other = start_daemon(env=prepared_home(home, shared_vendor.env, hash_seed=4242), home=home)
    other.handshake()
    other.receiver.setsockopt(zmq.RCVTIMEO, 180000)
    # The first plant of each shape, and each clean twin.
    copies = [*dict(reversed(PLANTS)).items(), *((shape, None) for shape in SHAPES)]
    assert len(copies) >= 12
    for number, (shape, plant) in enumerate(copies):
        path, _, _ = write_shape(tmp_path / f"copy-{number}", shape, plant)
        assert outcome(run_road(other, str(path))) == outcome(run_road(users_daemon, str(path))), (shape, plant)
