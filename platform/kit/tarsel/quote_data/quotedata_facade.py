"""User-facing views of the quote-data records.

`QuoteDataFacade` holds, under each record or contract class name, a view
class: built with one record, it reads the record's public fields and
refuses assignment, so a user's callback cannot change the cached record
that later messages update.
"""
from .quotedata import CONTRACT_CLASS_NAMES, RECORD_CLASS_NAMES


class _View:
    __slots__ = ("_record",)

    def __init__(self, record):
        object.__setattr__(self, "_record", record)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(object.__getattribute__(self, "_record"), name)

    def __setattr__(self, name, value):
        raise AttributeError("%s is read-only" % type(self).__name__)

    def __delattr__(self, name):
        raise AttributeError("%s is read-only" % type(self).__name__)

    def __eq__(self, other):
        if isinstance(other, _View):
            other = object.__getattribute__(other, "_record")
        return object.__getattribute__(self, "_record") is other

    def __hash__(self):
        return id(object.__getattribute__(self, "_record"))

    def __dir__(self):
        rec = object.__getattribute__(self, "_record")
        return sorted(k for k in vars(rec) if not k.startswith("_"))

    def to_dict(self):
        rec = object.__getattribute__(self, "_record")
        return {k: v for k, v in vars(rec).items() if not k.startswith("_")}

    def __repr__(self):
        return "%s(%s)" % (type(self).__name__,
                           ", ".join("%s=%r" % kv for kv in self.to_dict().items()))


class QuoteDataFacade:
    """Namespace of the read-only view classes, one per record and contract class."""


for _name in RECORD_CLASS_NAMES + CONTRACT_CLASS_NAMES:
    setattr(QuoteDataFacade, _name,
            type(_name, (_View,), {"__slots__": (), "__module__": __name__,
                                   "__qualname__": "QuoteDataFacade." + _name}))
del _name
