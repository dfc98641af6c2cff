"""Stand-in of the second quote service's client package.

The real package drives the service's native library.  This stand-in is pure
Python and never loads that library: its client speaks a small line protocol
(one JSON object per line) over TCP to a channel server, and hands market data
and events to the user's callbacks from its own worker thread.

Modules: bv_client (the client), bv_quotedata (records and data types),
bv_logger (write_log), bv_status (event and respond codes),
bv_subscription_rule (per-exchange symbol rules).
"""
