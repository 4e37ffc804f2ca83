"""Stand-in for the script layer's editor package."""
