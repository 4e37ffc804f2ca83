"""Stand-in for the script layer's Python utilities."""


def isbasestring(s):
    """Whether s is text: str or bytes."""
    return isinstance(s, (str, bytes))
