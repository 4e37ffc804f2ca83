"""Stand-in for the script layer's preference keys: nothing in it yet; the
pass planner imports it at set-up."""
