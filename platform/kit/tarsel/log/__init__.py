"""Stand-in of the kit's logging package."""
