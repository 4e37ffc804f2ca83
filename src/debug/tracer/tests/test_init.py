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
