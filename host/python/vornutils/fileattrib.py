"""Stand-in for the script layer's file attribute manager: the probable
MIME type of files, from their names."""

# File name endings of Python source, and the type they are given.
_kPythonSuffixes = (".py", ".pyw", ".pyi")
kPythonMimeType = "text/x-python"
kTextMimeType = "text/plain"


class CFileAttribMgr:

    def GetMultipleProbableMimeTypes(self, loc_dict):
        """Fills the values of loc_dict (location -> anything) in place with
        each location's probable MIME type."""
        for loc in loc_dict:
            url = getattr(loc, "fUrl", "")
            python = url.lower().endswith(_kPythonSuffixes)
            loc_dict[loc] = kPythonMimeType if python else kTextMimeType
