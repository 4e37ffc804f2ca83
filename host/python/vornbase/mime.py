"""Stand-in for the script layer's file type module: nothing in it yet; the
pass planner imports it at set-up."""
