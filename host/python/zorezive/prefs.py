"""Stand-in for the script layer's preference keys. The analysis manager's
fPrefMgr is a dict indexed by these keys (the registry's fPrefMgr is the
same dict)."""

# Whether the derived scans read calls and subscript assignments.
kAnalyzeFunctionCalls = "analyze-function-calls"


def DefaultPrefs():
    """A new preference dict holding every key at its default."""
    return {kAnalyzeFunctionCalls: True}
