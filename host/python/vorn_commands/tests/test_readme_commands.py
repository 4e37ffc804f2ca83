"""The README's table of commands and docs/commands.md name every command
the main job has, so that a newcomer finds each one."""
import os
import re

import vorn_demo

ROOT = os.environ.get("VORN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))


def test_every_command_is_in_the_readme_table_and_in_the_commands_page():
    vorn_demo.load_commands()
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    with open(os.path.join(ROOT, "docs", "commands.md"), encoding="utf-8") as f:
        page = f.read()
    table = set(re.findall(r"^\| `([a-z-]+)` \|", readme, re.M))
    sections = set(re.findall(r"^## ([a-z-]+)$", page, re.M))
    assert table == set(vorn_demo.COMMANDS)
    assert set(vorn_demo.COMMANDS) <= sections


def test_the_tour_runs_every_command_but_those_the_readme_leaves_out():
    vorn_demo.load_commands()
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        row = re.search(r"^\| `tour` \|(.*)$", f.read(), re.M).group(1)
    left_out = set(re.findall(r"`([a-z-]+)`", re.search(r"\(all but ([^)]*)\)", row).group(1)))
    assert left_out == {"engine-records", "scan", "complete"}
    assert len(set(vorn_demo.TOUR)) == len(vorn_demo.TOUR)
    assert set(vorn_demo.TOUR) == set(vorn_demo.COMMANDS) - left_out - {"tour", "debug"}
