"""Values refused by a parameter typed exactly `str`, with the interpreter's
TypeError text for them.  Shared by the tests of modules with typed text
parameters:

    from testing.typed_args import NOT_STR, incorrect_type

    @pytest.mark.parametrize("value, got", NOT_STR)
    def test_symbol_typed(value, got):
        with pytest.raises(TypeError) as info:
            obj.method(value)
        assert str(info.value) == incorrect_type("symbol", got)
"""


class StrSub(str):
    """A subclass of str: refused like any other type."""


# (value, name of its type as the error text gives it)
NOT_STR = [
    (None, "NoneType"),
    (b"2330", "bytes"),
    (StrSub("2330"), "StrSub"),
    (2330, "int"),
    (9.5, "float"),
]


def incorrect_type(name, got, expected="str"):
    return "Argument '%s' has incorrect type (expected %s, got %s)" % (name, expected, got)
