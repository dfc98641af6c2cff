"""Per-exchange symbol rules checked before a subscription.

A rule is {"mode": "whitelist" or "blacklist", <mode>: [patterns]}; patterns
are shell-style wildcards matched against the symbol.  An exchange without an
entry allows every symbol.
"""

subscription_rules = {
    # listed and over-the-counter stocks, ETFs and warrants: codes that start with a digit
    "TSE": {"mode": "whitelist", "whitelist": ["[0-9]*"]},
    "OTC": {"mode": "whitelist", "whitelist": ["[0-9]*"]},
    # emerging stocks are not offered by the service
    "EMG": {"mode": "blacklist", "blacklist": ["*"]},
}
