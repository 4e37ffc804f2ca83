"""Importing octetpool binds textkit; without it the import fails."""
import subprocess
import sys

import pytest


@pytest.mark.parametrize("setup, expected", [
    ("", "ok"),
    ("sys.modules['zorezive.textkit'] = None", "ImportError zorezive.textkit"),
])
def test_import_needs_textkit(setup, expected):
    code = ("import sys\n" + setup + "\n"
            "try:\n"
            "    import zorezive.octetpool as m\n"
            "    print('ok' if m.CWritableOctetPool and m.CEncodedOctetPoolReader else 'missing')\n"
            "except ImportError as e:\n"
            "    print('ImportError', e.name)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == expected
