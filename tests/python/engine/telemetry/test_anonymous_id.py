import base64
import hashlib
import hmac
import stat
import uuid

import pytest

from pellar_navlet.engine.telemetry import get_anonymous_user_id

STABLE_NODE = 0x0242AC110002      # first octet 0x02: multicast bit clear
RANDOM_NODE = 0x03AABBCCDDEE      # first octet 0x03: multicast bit set


@pytest.fixture
def config_dir(private_home):
    return private_home / "config" / "pellar_navlet"


def key_of(config_dir):
    return base64.urlsafe_b64decode((config_dir / "anonymous-id.key").read_text())


def expected(key, message):
    return uuid.UUID(bytes=hmac.new(key, message, hashlib.sha256).digest()[:16])


class TestAnonymousId:
    def test_stable_address_gives_the_keyed_hash_of_its_six_bytes(self, config_dir, monkeypatch):
        monkeypatch.setattr(uuid, "getnode", lambda: STABLE_NODE)
        first = get_anonymous_user_id()
        assert first == get_anonymous_user_id()
        assert first == expected(key_of(config_dir), STABLE_NODE.to_bytes(6, "big"))
        assert not (config_dir / "pellar-userid.txt").exists()

    def test_key_is_made_once_and_kept_private(self, config_dir, monkeypatch):
        monkeypatch.setattr(uuid, "getnode", lambda: STABLE_NODE)
        get_anonymous_user_id()
        key_file = config_dir / "anonymous-id.key"
        assert len(key_of(config_dir)) == 32
        assert stat.S_IMODE(key_file.stat().st_mode) == 0o600
        assert stat.S_IMODE(config_dir.stat().st_mode) == 0o700
        before = key_file.read_text()
        get_anonymous_user_id()
        assert key_file.read_text() == before

    def test_random_address_uses_the_fallback_id_file(self, config_dir, monkeypatch):
        monkeypatch.setattr(uuid, "getnode", lambda: RANDOM_NODE)
        first = get_anonymous_user_id()
        text = (config_dir / "pellar-userid.txt").read_text()
        assert len(text) == 36 and text == text.lower() and not text.endswith("\n")
        assert stat.S_IMODE((config_dir / "pellar-userid.txt").stat().st_mode) == 0o600
        assert first == get_anonymous_user_id() == expected(key_of(config_dir), uuid.UUID(text).bytes)

    def test_fallback_file_with_blanks_is_accepted_and_an_empty_one_fails(self, config_dir, monkeypatch):
        monkeypatch.setattr(uuid, "getnode", lambda: RANDOM_NODE)
        config_dir.mkdir(parents=True)
        kept = uuid.uuid4()
        (config_dir / "pellar-userid.txt").write_text(f"  {kept}\n")
        assert get_anonymous_user_id() == expected(key_of(config_dir), kept.bytes)
        (config_dir / "pellar-userid.txt").write_text("")
        with pytest.raises(ValueError):
            get_anonymous_user_id()
        assert (config_dir / "pellar-userid.txt").read_text() == ""

    def test_version_digit_is_whatever_the_digest_gives(self, config_dir, monkeypatch):
        versions = set()
        for node in range(0x020000000000, 0x020000000000 + 64):
            monkeypatch.setattr(uuid, "getnode", lambda node=node: node)
            versions.add(str(get_anonymous_user_id())[14])
        assert len(versions) > 4
