"""Module registration and the file names of frames."""
import os
import textwrap

import pytest

from childrun import SUPPORTED, result


@pytest.mark.parametrize("version", SUPPORTED)
def test_register_module_gives_the_absolute_source_path(version):
    body = """
        init()
        path = stepcore.register_module(os)
        try:
            stepcore.register_module(1)
            error = None
        except TypeError as e:
            error = str(e)
        out([path, os.path.abspath(os.__file__), error, stepcore.register_module(sys)])
        """
    path, os_file, error, sys_path = result(version, body)
    assert path == (os_file[:-1] if os_file.endswith(".pyc") else os_file)
    assert path.endswith("/os.py") and os.path.isabs(path)
    assert error == "object is not a module instance"
    assert sys_path is None  # a built-in module has no file


FRAME_BODY = """
    import target
    def frame_of(source, filename, namespace):
        exec(compile(source, filename, "exec"), namespace)
        return namespace["f"]()
    code = "import sys\\ndef f():\\n    return sys._getframe()\\n"
    other = os.path.join(os.getcwd(), "other.py")
    init()
    names = {}
    names["plain"] = stepcore.get_frame_file(frame_of(code, "<string>", {}))
    names["shell"] = stepcore.get_frame_file(frame_of(code, "x-vornide-python-shell://3", {}))
    names["frozen"] = stepcore.get_frame_file(
        frame_of(code, "<frozen importlib._bootstrap>", {"__file__": "target.py"}))
    names["module_function"] = stepcore.get_frame_file(target.here())
    # A function run in the module's namespace but compiled under another
    # readable file keeps that file until the module is registered.
    frame = frame_of(code, other, target.__dict__)
    names["foreign_before"] = stepcore.get_frame_file(frame)
    stepcore.register_module(target)
    names["foreign_after"] = stepcore.get_frame_file(frame)
    names["imported_after"] = stepcore.get_frame_file(target.helper_frame())
    out(names)
"""


@pytest.mark.parametrize("version", SUPPORTED)
def test_frame_file_names(version, tmp_path):
    (tmp_path / "target.py").write_text(
        "import sys\nfrom helper import helper_frame\ndef here():\n    return sys._getframe()\n")
    (tmp_path / "helper.py").write_text("import sys\ndef helper_frame():\n    return sys._getframe()\n")
    (tmp_path / "other.py").write_text("# compiled-in name of a foreign function\n")
    names = result(version, "sys.path.insert(0, os.getcwd())\n" + textwrap.dedent(FRAME_BODY), cwd=str(tmp_path))
    target, helper, other = (os.path.join(str(tmp_path), n) for n in ("target.py", "helper.py", "other.py"))
    assert names == {
        "plain": "<string>",
        "shell": "x-vornide-python-shell://3",
        "frozen": target,
        "module_function": target,
        "foreign_before": other,
        "foreign_after": target,
        "imported_after": helper,  # a function imported from another module keeps its own file
    }


CHOICE_BODY = """
    def frame_of(filename, module_file):
        namespace = {"__file__": module_file}
        exec(compile("import sys\\ndef f():\\n    return sys._getframe()\\n", filename, "exec"), namespace)
        return namespace["f"]()
    init()
    out([stepcore.get_frame_file(frame_of(code_file, module_file)) for code_file, module_file in %r])
"""


@pytest.mark.parametrize("version", SUPPORTED)
def test_choice_between_co_filename_and_module_file(version, tmp_path):
    old, new, same, other = (tmp_path / n for n in ("old", "new", "same", "other"))
    for folder in (old, new, same, other):
        folder.mkdir()
    for folder, text in ((old, "x = 1\n"), (new, "x = 1\n"), (other, "x = 22\n")):
        (folder / "m.py").write_text(text)
        os.utime(str(folder / "m.py"), (1500000000, 1500000000))
    p = lambda *parts: os.path.join(str(tmp_path), *parts)
    cases = [
        # A compiled module moved away from where it was compiled, with an
        # identical source beside it: the module's file names the code.
        ((p("old", "m.py"), p("new", "m.pyc")), p("new", "m.py")),
        # The source beside it differs: the compiled-in name stays.
        ((p("old", "m.py"), p("other", "m.pyc")), p("old", "m.py")),
        # The compiled-in file is gone: the module's file.
        ((p("gone", "m.py"), p("new", "m.pyc")), p("new", "m.py")),
        # Equivalent names (source and its compiled file): the code's name.
        ((p("same", "m.py"), p("same", "m.pyc")), p("same", "m.py")),
        # A plain module whose code names another readable file.
        ((p("old", "m.py"), p("new", "m.py")), p("old", "m.py")),
    ]
    body = CHOICE_BODY % ([inputs for inputs, _ in cases],)
    assert result(version, textwrap.dedent(body)) == [expected for _, expected in cases]
