"""init's argument checks: the first failing check gives its message."""
import pytest

from childrun import SUPPORTED, result

CASES = [
    ({}, None),
    ({"import_cb": "cb"}, None),
    ({"internal_modules_map": "DictSub()"}, None),
    ({"import_cb": "0"}, "import_cb must be None or callable"),
    ({"quit_cb": "1", "internal_modules_map": "[]"}, "quit_cb must be callable"),
    ({"install_thread_hooks_cb": "None", "get_checksum_cb": "None"}, "install_thread_hooks_cb must be callable"),
    ({"exception_cb": "'x'"}, "exception_cb must be callable"),
    ({"default_import": "None"}, "default_import must be callable"),
    ({"internal_modules_map": "[]"}, "internal_modules_map must be a dict"),
]


@pytest.mark.parametrize("version", SUPPORTED)
def test_init_argument_errors(version):
    body = """
        class DictSub(dict):
            pass
        values = {"cb": cb, "0": 0, "1": 1, "None": None, "'x'": "x", "[]": [], "DictSub()": DictSub()}
        outcomes = []
        for overrides in %r:
            try:
                init(**dict((k, values[v]) for k, v in overrides.items()))
                outcomes.append(None)
            except TypeError as e:
                outcomes.append(str(e))
        out(outcomes)
        """ % ([case for case, _ in CASES],)
    assert result(version, body) == [expected for _, expected in CASES]


@pytest.mark.parametrize("version", SUPPORTED)
def test_init_conversion_error_names_tracer_init(version):
    body = """
        try:
            stepcore.init(1.0)
        except TypeError as e:
            out(str(e))
        """
    assert "tracer_init" in result(version, body)


@pytest.mark.parametrize("version", SUPPORTED)
def test_error_left_pending_by_a_successful_init_is_logged_and_cleared(version):
    # A second init handed the tracer's own import hook as the default import
    # succeeds with an AssertionError pending inside; it must not escape into
    # the caller's next unrelated call.
    body = """
        log = Log()
        init(log_file=log)
        init(log_file=log, default_import=builtins.__import__)
        after = stepcore.get_dprintf_mask()
        text = "".join(log.lines)
        out([after, "The default import hook cannot be equal to our import hook" in text])
        """
    assert result(version, body) == [84, True]


@pytest.mark.parametrize("version", SUPPORTED)
def test_breakpoint_functions_before_init_raise_instead_of_crashing(version):
    body = """
        calls = [("set_break", ("/p/m.py", "", 1, 1, 0, None, 0)), ("get_breaks", ("/p/m.py", 1)),
                 ("get_file_breaks", ("/p/m.py",)), ("clear_breaks", ("/p/m.py", 1)),
                 ("enable_breaks", ("/p/m.py", 1, 0)), ("ignore_breaks", ("/p/m.py", 1, 2)),
                 ("set_breaks_cond", ("/p/m.py", 1, None)), ("clear_all_breaks", ()),
                 ("get_changed_bps_lists", ()), ("enable_checksums", (0,)), ("register_module", (os,))]
        outcomes = []
        for name, args in calls:
            try:
                getattr(stepcore, name)(*args)
                outcomes.append("returned")
            except RuntimeError as e:
                outcomes.append(str(e))
        init()
        outcomes.append(stepcore.set_break("/p/m.py", "", 1, 1, 0, None, 0))
        out(outcomes)
        """
    outcomes = result(version, body)
    assert outcomes == ["stepcore.init() must be called first"] * 11 + [1]
