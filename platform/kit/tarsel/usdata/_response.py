"""Response check of the US data client (stand-in).

Refuses a reply whose HTTP status is an error and hands the response back
otherwise, so the caller can decode it with ``json()``.
"""


def _response(response):
    response.raise_for_status()
    return response
