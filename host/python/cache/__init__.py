"""Stand-in for the script layer's cache package."""
