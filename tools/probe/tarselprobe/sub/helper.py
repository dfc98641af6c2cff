SIBLING_MARK = "sibling"
