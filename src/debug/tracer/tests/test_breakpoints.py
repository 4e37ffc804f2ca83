"""Breakpoint table through the module functions."""
import os

import pytest

from childrun import SUPPORTED, result


@pytest.mark.parametrize("version", SUPPORTED)
def test_ids_rise_from_one_newest_first_and_restart_after_reset(version):
    body = """
        init()
        first = stepcore.set_break("/p/m.py", "", 10, 1, 0, None, 0)
        second = stepcore.set_break("/p/m.py", "", 10, 0, 1, "x > 1", 3)
        rows = stepcore.get_breaks("/p/m.py", 10)
        stepcore.reset()
        after_reset = stepcore.set_break("/p/m.py", "", 10, 1, 0, None, 0)
        out([first, second, [list(r) for r in rows], after_reset, stepcore.get_breaks("/p/m.py", 10)])
        """
    first, second, rows, after_reset, rows_after = result(version, body)
    assert (first, second) == (1, 2)
    assert rows == [[2, 0, 1, "x > 1", 3, 0], [1, 1, 0, None, 0, 0]]
    assert after_reset == 1
    assert rows_after == [[1, 1, 0, None, 0, 0]]


@pytest.mark.parametrize("version", SUPPORTED)
def test_changes_apply_to_the_exact_file_name_only(version):
    body = """
        init()
        stepcore.set_break("/p/m.py", "", 5, 1, 0, None, 0)
        stepcore.set_break("/p/./m.py", "", 5, 1, 0, None, 0)
        stepcore.enable_breaks("/p/m.py", 5, 0)
        stepcore.ignore_breaks("/p/m.py", 5, 7)
        stepcore.set_breaks_cond("/p/m.py", 5, "a == b")
        stepcore.set_breaks_cond("/p/./m.py", 5, None)
        exact = stepcore.get_breaks("/p/m.py", 5)
        other = stepcore.get_breaks("/p/./m.py", 5)
        elsewhere = stepcore.get_breaks("/p/m.py", 6)
        out([[list(r) for r in exact], [list(r) for r in other], elsewhere])
        """
    exact, other, elsewhere = result(version, body)
    assert exact == [[1, 0, 0, "a == b", 7, 0]]
    assert other == [[2, 1, 0, None, 0, 0]]
    assert elsewhere == []


@pytest.mark.parametrize("version", SUPPORTED)
def test_file_breaks_clear_and_clear_all(version):
    body = """
        init()
        for line in (3, 3, 40):
            stepcore.set_break("/p/a.py", "", line, 1, 0, None, 0)
        stepcore.set_break("/p/b.py", "", 3, 1, 0, None, 0)
        before = sorted(list(r) for r in stepcore.get_file_breaks("/p/a.py"))
        stepcore.clear_breaks("/p/a.py", 3)
        after_clear = [list(r) for r in stepcore.get_file_breaks("/p/a.py")]
        b_rows = [list(r) for r in stepcore.get_file_breaks("/p/b.py")]
        stepcore.clear_all_breaks()
        out([before, after_clear, b_rows, stepcore.get_file_breaks("/p/a.py"), stepcore.get_file_breaks("/p/b.py"),
             [list(x) for x in stepcore.get_changed_bps_lists()]])
        """
    before, after_clear, b_rows, a_left, b_left, changed = result(version, body)
    assert before == [[3, 1, 1, 0, None, 0, 0], [3, 2, 1, 0, None, 0, 0], [40, 3, 1, 0, None, 0, 0]]
    assert after_clear == [[40, 3, 1, 0, None, 0, 0]]
    assert b_rows == [[3, 4, 1, 0, None, 0, 0]]
    assert (a_left, b_left) == ([], [])
    assert changed == [[], []]


@pytest.mark.parametrize("version", SUPPORTED)
def test_bad_arguments_use_the_interpreters_errors(version):
    body = """
        init()
        errors = []
        for args in [("/p/m.py", "", "ten", 1, 0, None, 0), ("/p/m.py",), (1, "", 1, 1, 0, None, 0),
                     ("/p/m.py", "", 1, 1, 0, 42, 0)]:
            try:
                stepcore.set_break(*args)
                errors.append("no error")
            except TypeError as e:
                errors.append(str(e))
        out(errors)
        """
    not_int, too_few, not_text, bad_cond = result(version, body)
    # The interpreter's own conversion errors; those that name the function
    # use the name after ":" in the format.
    assert "integer" in not_int
    assert too_few.startswith("tracer_set_break()")
    assert not_text.startswith("tracer_set_break() argument 1 must be")
    assert bad_cond == "tracer_set_break() condition must be None or a str"


RESOLVE_BODY = """
    log = Log()
    def checksum(name, _):
        return "sum-1" if name.endswith("copy/target.py") or name.endswith("real/target.py") else None
    sys.path.insert(0, os.path.join(os.getcwd(), "real"))
    init(log_file=log, get_checksum_cb=checksum)
    stepcore.enable_checksums(%(checksums)d)
    stepcore.set_dprintf_mask(8)
    stepcore.set_break(os.path.join(os.getcwd(), "link", "target.py"), "", 2, 1, 0, None, 0)
    stepcore.set_break(os.path.join(os.getcwd(), "copy", "target.py"), "sum-1", 2, 1, 0, None, 0)
    stepcore.set_break(os.path.join(os.getcwd(), "real", "target.py_old.py"), "", 2, 1, 0, None, 0)
    import target
    stepcore.register_module(target)
    out([l for l in log.lines if l.startswith("Found synonym")])
"""


@pytest.mark.parametrize("checksums", [1, 0])
@pytest.mark.parametrize("version", SUPPORTED)
def test_breakpoints_resolve_through_links_and_checksums(version, checksums, tmp_path):
    real = tmp_path / "real"
    real.mkdir()
    for folder in (real, tmp_path / "copy"):
        folder.mkdir(exist_ok=True)
        (folder / "target.py").write_text("x = 1\ny = 2\n")
    (real / "target.py_old.py").write_text("x = 1\ny = 2\n")
    os.symlink(str(real), str(tmp_path / "link"))
    found = result(version, RESOLVE_BODY % {"checksums": checksums}, cwd=str(tmp_path))
    real_target = os.path.join(str(real), "target.py")
    # The link resolves by device and inode, the copy by checksum only while
    # checksums are on; a longer name sharing the prefix never resolves.
    assert found == ["Found synonym %s\n" % real_target] * (2 if checksums else 1)
