"""Stand-in for the script layer's Qt base module: the Qt object class."""

from PyQt5.QtCore import QObject

__all__ = ["QObject"]
