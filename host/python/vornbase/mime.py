"""Stand-in for the script layer's file type module: the MIME types the
analysis reads."""

# The probable MIME types of the files the analysis scans.
kAnalyzableMimeTypes = frozenset({"text/x-python"})
