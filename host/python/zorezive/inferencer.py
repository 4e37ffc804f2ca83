"""Stand-in for the script layer's inferencer module: nothing in it yet; the
pass planner imports it at set-up."""
