"""Stand-in for the script layer's Python utilities."""

# The integer type beside int that literal values are tested against: int
# itself on Python 3.
long = int


def isbasestring(s):
    """Whether s is text: str or bytes."""
    return isinstance(s, (str, bytes))
