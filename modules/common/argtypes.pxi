# The kit's one wording for an argument of the wrong type, the same text the
# interpreter gives for a typed parameter of a compiled function.  Each module
# includes this file and gets its own copy.


def _arg_type_error(name, expected, value):
    """The TypeError for argument `name` holding `value` where `expected`
    (a type or the name of one) was wanted."""
    if isinstance(expected, type):
        expected = expected.__name__
    return TypeError("Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
                     % (name, expected, type(value).__name__))
