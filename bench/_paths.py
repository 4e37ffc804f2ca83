"""Puts the built package tree and the stand-ins on sys.path for a bench run."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("VORN_BUILD", os.path.join(ROOT, "build"))
for path in (os.path.join(BUILD, "python"), os.path.join(ROOT, "host", "python")):
    if path not in sys.path:
        sys.path.insert(0, path)
