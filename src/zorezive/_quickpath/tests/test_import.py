"""The import binds textkit and the logical-line parser's function table and
fails with the interpreter's exception when either is missing or wrong."""
import os
import subprocess
import sys

import pytest

FAKE_PARSERS = {
    "no_table_function": "",
    "not_a_capsule": "def GetDirectStanzaFunctionTable():\n    return object()\n",
    "other_capsule_name": (
        "import ctypes\n"
        "new = ctypes.pythonapi.PyCapsule_New\n"
        "new.restype = ctypes.py_object\n"
        "new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]\n"
        "_table = (ctypes.c_void_p * 14)()\n"
        "def GetDirectStanzaFunctionTable():\n"
        "    return new(ctypes.addressof(_table), b'otherTable', None)\n"
    ),
}


def import_with_parser(tmp_path, source):
    package = tmp_path / "parsetools"
    package.mkdir()
    (package / "stanza.py").write_text(source)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), os.environ["PYTHONPATH"]]))
    code = ("try:\n    import zorezive._quickpath\n"
            "except Exception as exc:\n    print(type(exc).__name__, exc)\n"
            "else:\n    print('imported')\n")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True).stdout


@pytest.mark.parametrize("case, expected", [
    ("no_table_function", "AttributeError"),
    ("not_a_capsule", "ValueError"),
    ("other_capsule_name", "ValueError PyCapsule_GetPointer called with incorrect name"),
])
def test_import_fails_without_the_parser_table(tmp_path, case, expected):
    assert import_with_parser(tmp_path, FAKE_PARSERS[case]).startswith(expected)

