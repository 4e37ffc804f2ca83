"""The version check every module's import makes: a warning when the running
interpreter's major or minor number differs from the build's."""
import pytest

from vorntest import commonprobe as cp


@pytest.mark.parametrize("built, running, differs", [
    ("3.11", "3.12.1", True),
    ("3.11", "3.1.5", True),  # the first and third characters agree, the minor numbers do not
    ("3.11", "3.11.7 (main, Jan  1 2024, 00:00:00) [GCC 12.2.0]", False),
    ("3.11", "3.11", False),
    ("3.9", "3.10.0", True),
    ("3.9", "3.9.18", False),
    ("3.9", "4.9.0", True),
    ("3.9", "not a version", True),
])
def test_the_version_check_compares_major_and_minor_numbers(built, running, differs):
    assert cp.version_mismatch(built, running) is differs
