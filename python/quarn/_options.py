"""The keyword options of quarn.query, turned into the command's texts.

The values are checked by the command's own code in the native module, so
that they take the same spellings and fail with the same messages; here they
only become texts: whole numbers from ints, lists from iterables, ranges with
a step of 1 as one range. A value of the wrong type is a ValueError naming
the option, as a malformed one is.
"""

import operator

from . import _native

# Every option of a question and its default: the keywords of quarn.query.
DEFAULTS = {
    "group_by": "kernel",
    "sort_by": "phase-cycles",
    "kind": None,
    "kernel": None,
    "operation_contains": None,
    "tiles": None,
    "phases": None,
    "metadata": None,
    "at": None,
    "limit": None,
    "sample_limit": 0,
    "jobs": None,
    "from_": None,
    "to": None,
    "clip": False,
    "percentiles": None,
    "histogram": False,
    "reverse": False,
}


def _whole_number(option, value):
    """A whole number as the command reads it: a text of digits, from an int or a text."""
    if isinstance(value, str):
        return value
    if not isinstance(value, bool):
        try:
            return str(operator.index(value))
        except TypeError:
            pass
    raise ValueError(f"{option}: {value!r} is not a whole number")


def _choice(value):
    # Anything but a text fails the engine's lookup, which lists the choices.
    return value if isinstance(value, str) else repr(value)


def _text(option, value):
    if value is None or isinstance(value, str):
        return value
    raise ValueError(f"{option}: {value!r} is not a text (str)")


def _number_lists(option, value):
    """Lists such as "0-63,128", from a text, a range or an iterable of numbers and such texts."""
    if value is None:
        return []
    if isinstance(value, str):
        return [value]
    if isinstance(value, range) and value.step == 1 and len(value) > 0:
        return [f"{value.start}-{value.stop - 1}" if len(value) > 1 else str(value.start)]
    try:
        items = list(value)
    except TypeError:
        raise ValueError(
            f"{option}: {value!r} is neither numbers and ranges such as '0-63,128' "
            "nor an iterable of them") from None
    if not items:
        # An empty set would restrict nothing, the opposite of what an empty list says.
        raise ValueError(f"{option}: the list is empty; give one number or more, or None to keep every one")
    return [item if isinstance(item, str) else _whole_number(option, item) for item in items]


def _metadata(value):
    """Filters as "name", "name=value" or (name, value_or_None) pairs, in order."""
    if value is None:
        return []
    if isinstance(value, str):
        value = [value]
    try:
        items = list(value)
    except TypeError:
        raise ValueError(f"metadata: {value!r} is not a list of filters") from None
    for item in items:
        pair = (isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str)
                and (item[1] is None or isinstance(item[1], str)))
        if not (pair or isinstance(item, str)):
            raise ValueError(
                f"metadata: {item!r} is not 'name', 'name=value' or a (name, value) pair")
    return items


def _instant(value, option="at"):
    if isinstance(value, str):
        return value
    if not isinstance(value, bool):
        try:
            return str(operator.index(value))
        except TypeError:
            pass
    raise ValueError(
        f"{option}: {value!r} is neither a cycle count (an int) nor a time such as '2.5us'")


def _flag(option, value):
    if isinstance(value, bool):
        return value
    raise ValueError(f"{option}: {value!r} is neither True nor False")


def _percentiles(value):
    """Percentages as the command's list "50,99.9", from numbers, texts or an iterable of them."""
    if value is None:
        return None
    items = [value] if isinstance(value, (str, int, float)) else value
    try:
        items = list(items)
    except TypeError:
        raise ValueError(f"percentiles: {value!r} is not a list of percentages") from None
    if not items:
        raise ValueError("percentiles: the list is empty; give one percentage or more, or None")
    texts = []
    for item in items:
        if isinstance(item, bool) or not isinstance(item, (str, int, float)):
            raise ValueError(f"percentiles: {item!r} is not a percentage such as 99 or 99.9")
        # repr gives a float's shortest spelling: 99.9, not 99.90000000000001.
        texts.append(item if isinstance(item, str) else repr(item))
    return ",".join(texts)


def build(group_by="kernel", sort_by="phase-cycles", kind=None, kernel=None,
          operation_contains=None, tiles=None, phases=None, metadata=None, at=None,
          limit=None, sample_limit=0, jobs=None, from_=None, to=None, clip=False,
          percentiles=None, histogram=False, reverse=False):
    """Checks the options and returns them converted, or raises ValueError naming one."""
    texts = _native.QuestionTexts()
    texts.group_by = _choice(group_by)
    texts.sort_by = _choice(sort_by)
    texts.kind = None if kind is None else _choice(kind)
    texts.kernel = _text("kernel", kernel)
    texts.operation_contains = _text("operation_contains", operation_contains)
    texts.tiles = _number_lists("tiles", tiles)
    texts.phases = _number_lists("phases", phases)
    texts.at = None if at is None else _instant(at)
    texts.limit = None if limit is None else _whole_number("limit", limit)
    texts.sample_limit = _whole_number("sample_limit", sample_limit)
    texts.from_ = None if from_ is None else _instant(from_, "from_")
    texts.to = None if to is None else _instant(to, "to")
    texts.clip = _flag("clip", clip)
    texts.percentiles = _percentiles(percentiles)
    texts.histogram = _flag("histogram", histogram)
    texts.reverse = _flag("reverse", reverse)
    return _native.options(texts, _metadata(metadata),
                           None if jobs is None else _whole_number("jobs", jobs))


def check_names(function, options):
    """Raises TypeError for an unknown keyword, as Python does for a function's own."""
    for name in options:
        if name not in DEFAULTS:
            raise TypeError(f"{function}() got an unexpected keyword argument '{name}'")
