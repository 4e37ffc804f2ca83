"""Where the bootstrap's tests find the script and the built launcher."""
import os
import sys

import pytest

BOOTSTRAP = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "vorn.py")


@pytest.fixture(scope="session")
def bootstrap():
    return BOOTSTRAP


@pytest.fixture(scope="session")
def launcher():
    """The built launcher: the build's that ctest names in VORN_BUILD_DIR, else
    the one beside the built modules on the module path (build/python). The
    test skips where there is none."""
    build = os.environ.get("VORN_BUILD_DIR")
    builds = [build] if build else [os.path.dirname(os.path.abspath(folder)) for folder in sys.path if folder]
    for folder in builds:
        path = os.path.join(folder, "build-files", "launcher")
        if os.path.isfile(path):
            return path
    pytest.skip("the launcher is not built")
