"""Stand-in for the script layer's installation paths."""
import os

# The folder above this module's own: the installation home (where the
# script layer is its host-python folder) or, in the source tree, host/.
# Both hold the installation's resources/ folder.
_kHome = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def GetVornFilename(name):
    """The full path of name, a path relative to the installation home (an
    absolute path is its own full path)."""
    return os.path.join(_kHome, name)

# Whether this installation can work on files of remote hosts.
kAvailRemoteSupport = False
