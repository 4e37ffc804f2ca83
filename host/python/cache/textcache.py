"""Stand-in for the script layer's text cache module: nothing in it yet; the
pass planner imports it at set-up."""
