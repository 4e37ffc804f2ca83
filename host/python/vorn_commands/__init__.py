"""Commands of the main job, one module per area of the system."""
import os

COMMANDS = {}


def command(fn):
    """Registers fn(args) -> exit status under its name (underscores become dashes)."""
    COMMANDS[fn.__name__.replace("_", "-")] = fn
    return fn


def python_files(root):
    """The .py files under root, in a stable order."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "site-packages"))
        for name in sorted(files):
            path = os.path.join(folder, name)
            # A dangling link is listed among the files but cannot be read.
            if name.endswith(".py") and os.path.isfile(path):
                yield path
