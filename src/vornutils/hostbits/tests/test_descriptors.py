"""GetAllOpenFDs: every descriptor open in the process, ascending."""
import os
import resource

import pytest

from vornutils.hostbits import GetAllOpenFDs


def test_documentation_and_no_arguments():
    assert GetAllOpenFDs.__doc__ == "Return list of all open file descriptors"
    with pytest.raises(TypeError):
        GetAllOpenFDs(0)


def test_fresh_process_has_the_three_standard_descriptors(in_child):
    assert in_child("from vornutils.hostbits import GetAllOpenFDs\nGetAllOpenFDs()") == [0, 1, 2]


def test_opened_and_closed_descriptors(tmp_path):
    before = GetAllOpenFDs()
    assert before == sorted(before)
    fd = os.open(tmp_path, os.O_RDONLY)
    try:
        assert fd in GetAllOpenFDs() and fd not in before
    finally:
        os.close(fd)
    assert fd not in GetAllOpenFDs()


def test_descriptor_above_a_lowered_soft_limit(in_child):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard <= 1500:
        pytest.skip("the hard descriptor limit %d does not reach 1500" % hard)
    assert in_child(
        "import os, resource\n"
        "from vornutils.hostbits import GetAllOpenFDs\n"
        "os.dup2(0, 1500)\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (1000, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))\n"
        "GetAllOpenFDs()") == [0, 1, 2, 1500]
