"""The road of a new user's scripts (a planted copy of each, and each clean twin) finds the same
in a daemon whose text hashes are seeded otherwise: the same tests recommended, bound to the same
variables of the same lines, and the same issues of those that fail."""

from users_road import same_under_another_seed, users_daemon  # noqa: F401 (a fixture)


def test_every_road_finds_the_same_under_another_hash_seed(users_daemon, start_daemon, shared_vendor,
                                                                    tmp_path):
    assert same_under_another_seed(users_daemon, start_daemon, shared_vendor, tmp_path) >= 12
