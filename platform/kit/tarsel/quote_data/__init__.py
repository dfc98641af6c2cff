"""Stand-in of the kit's quote-data package (records, facade base, status
codes, the static-data and streaming bases) used by the module `quote`."""
