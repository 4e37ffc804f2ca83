"""The queue command: the standard library with two documents in front, a
small project, and a folder without Python files."""
import argparse
import os
import sysconfig

import vorn_demo


def run(capsys, project):
    assert vorn_demo.main(["queue", project]) == 0
    return capsys.readouterr().out.splitlines()


def test_standard_library_documents_are_served_first(capsys):
    stdlib = sysconfig.get_paths()["stdlib"]
    out = run(capsys, stdlib)
    queued = int(out[0].split()[1].rstrip(","))
    assert out[0] == "files %d, skipped 0, queued for :p at priority 2" % queued
    assert queued > 100 and out[1] == "documents: os.py, json/__init__.py"
    served = out[out.index("served first:") + 1:]
    assert served[0] == "  1 os.py *" and served[1] == "  1 json/__init__.py *"
    assert all(line.startswith("  2 ") for line in served[2:20]) and len(served) == 21
    assert served[20] == "served by priority: 1: 2, 2: %d" % (queued - 2)
    dump = out[2:out.index("served first:")]
    assert dump[0] == "_CScanQueue contents:"
    assert dump[1] == " Scan queue for :p; priority=1 count=2"
    assert " Scan queue for :p; priority=2 count=%d" % (queued - 2) in dump


def test_small_project_and_empty_folder(capsys, tmp_path):
    for name in ("b.py", "a.py", "c.py", "d.py", "notes.txt"):
        (tmp_path / name).write_text("x = 1\n")
    out = run(capsys, str(tmp_path))
    assert out[:2] == ["files 4, skipped 0, queued for :p at priority 2", "documents: a.py, b.py, c.py"]
    served = out[out.index("served first:") + 1:]
    # The active document first; the other visible ones in no fixed order.
    assert served[0] == "  1 a.py *" and sorted(served[1:3]) == ["  1 b.py *", "  1 c.py *"]
    assert served[3:] == ["  2 d.py *", "served by priority: 1: 3, 2: 1"]
    empty = tmp_path / "empty"
    empty.mkdir()
    (empty / "readme.txt").write_text("no code\n")
    # The main job refuses such a folder before any command runs; the
    # command itself prints empty queues.
    assert vorn_demo.main(["queue", str(empty)]) == 2
    capsys.readouterr()
    vorn_demo.load_commands()
    assert vorn_demo.COMMANDS["queue"](argparse.Namespace(project=str(empty), rest=[])) == 0
    out = capsys.readouterr().out.splitlines()
    assert out == ["files 0, skipped 0, queued for :p at priority 2", "documents: none", "_CScanQueue contents:",
                   "served first:", "served by priority: none"]
