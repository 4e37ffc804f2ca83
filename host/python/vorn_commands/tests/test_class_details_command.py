"""The class-details command on a small file: every class ast finds there,
nested ones included, with its bases, and a record for each."""
import os
import re

import vorn_demo


def test_class_details_lists_every_class_with_its_bases(tmp_path, capsys):
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "__init__.py").write_text("")
    (tmp_path / "pkg" / "base.py").write_text("class Base:\n    pass\n")
    path = tmp_path / "pkg" / "mod.py"
    path.write_text("from pkg.base import Base\n\nclass A(Base):\n    class Inner:\n        pass\n\n"
                    "def f():\n    class A(Missing, object):\n        pass\n\nclass Meta(type):\n    pass\n")
    assert vorn_demo.main(["class-details", str(path)]) == 0
    out = capsys.readouterr().out
    heads = re.findall(r"^(\S+): defined (\S+)$", out, re.M)
    assert heads == [("A|0|", "A|0|"), ("A|0|.Inner|0|", "A|0|.Inner|0|"), ("f|0|.A|0|", "f|0|.A|0|"),
                     ("Meta|0|", "Meta|0|")]
    assert "  base Base -> Base|0|\n  all bases: Base|0|, object|0|\n  all bases resolved: True" in out
    assert "  base Missing -> unresolved\n  all bases: -\n" in out or "  base Missing -> unresolved\n" in out
    assert "  all bases: type|0|, object|0|" in out
    assert re.search(r"^4 classes in mod.py, 4 with a record, 3 with all bases resolved$", out, re.M)
    assert re.search(r"^per record: cold [\d.]+ us, warm [\d.]+ us$", out, re.M)


def test_a_chain_of_bases_is_shown_once(tmp_path, capsys):
    """Classes each deriving from the previous one: a class's bases are shown
    through its base's, shown above, so the output grows with the classes,
    not with their square; a base from elsewhere is still listed in full."""
    count = 300
    path = tmp_path / "chain.py"
    path.write_text("import collections\nclass C0(collections.OrderedDict):\n    pass\n"
                    + "".join("class C%d(C%d):\n    pass\n" % (i, i - 1) for i in range(1, count)))
    assert vorn_demo.main(["class-details", str(path)]) == 0
    out = capsys.readouterr().out
    assert re.search(r"^  all bases: OrderedDict\|0\|, dict\|0\|, .*, object\|0\|$", out, re.M)
    assert "  all bases: C0|0|, then all bases of C0|0| (above)\n" in out
    for i in (2, 150, count - 1):
        assert "  all bases: C%d|0|, then all bases of C%d|0| (above)\n" % (i - 1, i - 1) in out
    assert len(out) < 300 * count


def test_a_ladder_of_diamonds_is_shown_through_its_first_bases(tmp_path, capsys):
    """Each D(k) derives from B(k) and C(k), both deriving from D(k-1): its
    bases are B(k)'s run then C(k), shown through B(k) once the run is long,
    so the output stays linear in the classes; short runs are listed."""
    layers = 60
    path = tmp_path / "ladder.py"
    path.write_text("class D0:\n    pass\n" + "".join(
        "class B%d(D%d):\n    pass\nclass C%d(D%d):\n    pass\nclass D%d(B%d, C%d):\n    pass\n"
        % (k, k - 1, k, k - 1, k, k, k) for k in range(1, layers)))
    assert vorn_demo.main(["class-details", str(path)]) == 0
    out = capsys.readouterr().out
    assert "D3|0|: defined D3|0|" in out
    assert ("  all bases: B3|0|, D2|0|, B2|0|, D1|0|, B1|0|, D0|0|, C1|0|, C2|0|, C3|0|, object|0|\n" in out)
    last = layers - 1
    assert ("  all bases: B%d|0|, then all bases of B%d|0| but the last (above), then C%d|0|, object|0|\n"
            % (last, last, last)) in out
    assert len(out) < 300 * 3 * layers


def test_a_file_that_does_not_parse_or_a_folder_is_refused(tmp_path, capsys):
    path = tmp_path / "bad.py"
    path.write_text("class (:\n")
    assert vorn_demo.main(["class-details", str(path)]) == 1
    assert "cannot be read as Python" in capsys.readouterr().err
    assert vorn_demo.main(["class-details", str(tmp_path)]) == 2
    assert capsys.readouterr().err == "scripts/main class-details: %s: is a folder\n" % tmp_path


def test_a_file_without_classes(tmp_path, capsys):
    path = tmp_path / "plain.py"
    path.write_text("def f():\n    return 1\n")
    assert vorn_demo.main(["class-details", str(path)]) == 0
    assert capsys.readouterr().out.startswith("0 classes in plain.py, 0 with a record, 0 with all bases resolved\n")


def test_the_default_file_has_every_base_of_every_class_resolved(capsys):
    import ast
    import sysconfig
    path = os.path.join(sysconfig.get_paths()["stdlib"], "collections", "__init__.py")
    with open(path, "rb") as f:
        count = sum(isinstance(node, ast.ClassDef) for node in ast.walk(ast.parse(f.read())))
    assert vorn_demo.main(["class-details"]) == 0
    out = capsys.readouterr().out
    assert "%d classes in __init__.py, %d with a record, %d with all bases resolved" % (count, count, count) in out
    # The source names the base plainly, its stub subscripted: one base, as
    # the stub writes it.
    assert "OrderedDict|0|: defined OrderedDict|0|\n" in out and "  base dict[_KT,_VT] -> dict|0|\n" in out


def test_the_tour_reads_the_projects_own_file(tmp_path, monkeypatch):
    # The file the main job queries: the largest with a class, a def and an
    # import, though a larger one has none of them; the project's files are
    # searched (parsed) once for both commands.
    (tmp_path / "big.py").write_text("x = 1\n" * 200)
    (tmp_path / "mod.py").write_text("import os\n\nclass A:\n    pass\n\ndef f():\n    return A()\n")
    vorn_demo.load_commands()
    from vorn_commands import index
    searches = []
    largest = index._Largest
    monkeypatch.setattr(index, "_Largest", lambda files: searches.append(files) or largest(files))
    for name in ("class-details", "values"):
        arguments = vorn_demo.COMMANDS[name].tour_arguments(vorn_demo.argparse.Namespace(project=str(tmp_path)))
        assert arguments.file == str(tmp_path / "mod.py"), name
    assert len(searches) == 1
