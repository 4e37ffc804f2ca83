"""The debug log as the module functions drive it."""
import pytest

from childrun import SUPPORTED, result


@pytest.mark.parametrize("version", SUPPORTED)
def test_lines_follow_the_mask(version):
    body = """
        log = Log()
        init(log_file=log)
        stepcore.set_break("/p/m.py", "", 10, 1, 0, None, 0)
        with_core = list(log.lines)
        stepcore.set_dprintf_mask(8)
        del log.lines[:]
        stepcore.set_break("/p/m.py", "", 11, 1, 0, None, 0)
        breakpoints_only = list(log.lines)
        stepcore.set_dprintf_mask(-1)
        out([with_core, breakpoints_only, stepcore.get_dprintf_mask()])
        """
    with_core, breakpoints_only, all_bits = result(version, body)
    assert "SETTING BREAK\n" in with_core and "  line = 10, filename = /p/m.py\n" in with_core
    assert "SETTING BREAK\n" not in breakpoints_only
    assert "No loaded module for the bp... exiting find_bp_filename_synonyms\n" in breakpoints_only
    assert all_bits == 0xFFFFFFFF


@pytest.mark.parametrize("version", SUPPORTED)
def test_failing_log_file_loses_lines_without_raising(version):
    body = """
        class Broken(object):
            def write(self, text):
                raise IOError("disk full")
            def flush(self):
                raise IOError("disk full")
        init(log_file=Broken())
        first = stepcore.set_break("/p/\\xe9.py", "", 1, 1, 0, None, 0)
        second = stepcore.set_break("/p/m.py", "", 2, 1, 0, None, 0)
        out([first, second])
        """
    assert result(version, body) == [1, 2]


@pytest.mark.parametrize("version", SUPPORTED)
def test_non_ascii_names_are_described_not_written(version):
    body = """
        log = Log()
        init(log_file=log)
        name = u"/p/\\xe9.py"
        if sys.version_info[0] == 2:
            name = name.encode("utf-8")
        stepcore.set_break(name, "", 1, 1, 0, None, 0)
        out([l for l in log.lines if "filename" in l])
        """
    assert result(version, body) == ["  line = 1, filename = (non-ascii string)\n"]
