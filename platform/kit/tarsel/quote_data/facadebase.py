"""The facade layer between the decoders and the user's callbacks."""


class FacadeBase:
    """Hands records to the user through the facade's delivery methods."""

    @staticmethod
    def facade_class(facade_ns, class_name):
        """The view class of `facade_ns` for the record or contract class `class_name`."""
        try:
            return getattr(facade_ns, class_name)
        except AttributeError:
            raise KeyError("no facade class for " + repr(class_name)) from None

    @staticmethod
    def facade_callback(facade_ns, class_name, record, delivery):
        """Wrap `record` in its view and call `delivery` (a facade's bound
        delivery method) with it; returns what the method returns."""
        return delivery(FacadeBase.facade_class(facade_ns, class_name)(record))
