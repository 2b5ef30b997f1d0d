"""The keyword options of quarn.query, turned into the command's texts.

The values are checked by the command's own code in the native module, so
that they take the same spellings and fail with the same messages; here they
only become texts: whole numbers from ints, lists from iterables, ranges with
a step of 1 as one range. A value of the wrong type is a ValueError naming
the option, as a malformed one is.
"""

import operator

from . import _native

# Every option of a question as (keyword, kind of value, default), in the
# order of quarn.query's signature, from the one description of the options
# that the command and the local server read too.
_KEYWORDS = _native.question_keywords()

# Every keyword of quarn.query and its default.
DEFAULTS = {keyword: default for keyword, _kind, default in _KEYWORDS}


def _digits(value):
    """A text as it is, an int as its digits; None for anything else (a bool is no number)."""
    if isinstance(value, str):
        return value
    if not isinstance(value, bool):
        try:
            return str(operator.index(value))
        except TypeError:
            pass
    return None


def _whole_number(option, value):
    """A whole number as the command reads it: a text of digits, from an int or a text."""
    text = _digits(value)
    if text is None:
        raise ValueError(f"{option}: {value!r} is not a whole number")
    return text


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
    text = _digits(value)
    if text is None:
        raise ValueError(
            f"{option}: {value!r} is neither a cycle count (an int) nor a time such as '2.5us'")
    return text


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


# Each kind of value as the command's texts: one text, a list of texts, or
# None for a list or a text left out.
_TEXTS = {
    "word": lambda option, value: _choice(value),
    "text": _text,
    "numbers": _number_lists,
    "instant": lambda option, value: _instant(value, option),
    "count": _whole_number,
    "switch": lambda option, value: "true" if _flag(option, value) else "false",
    "percentages": lambda option, value: _percentiles(value),
}

# The metadata filters, which may be pairs, and the reading threads are
# converted after the question's texts.
_ORDER = sorted(_KEYWORDS, key=lambda row: row[1] == "metadata" or row[0] == "jobs")


def build(**options):
    """Checks the options (keywords of DEFAULTS) and returns them converted, or raises
    ValueError naming one."""
    texts = _native.QuestionTexts()
    metadata = []
    for keyword, kind, default in _ORDER:
        value = options.get(keyword, default)
        if kind == "metadata":
            metadata = _metadata(value)
            continue
        if value is None and default is None:
            continue
        converted = _TEXTS[kind](keyword, value)
        for text in converted if isinstance(converted, list) else [converted]:
            if text is not None:
                _native.store(texts, keyword, text)
    return _native.options(texts, metadata)


def given(arguments):
    """The keywords of quarn.query among a function's arguments (its locals())."""
    return {keyword: arguments[keyword] for keyword in DEFAULTS}


def check_names(function, options):
    """Raises TypeError for an unknown keyword, as Python does for a function's own."""
    for name in options:
        if name not in DEFAULTS:
            raise TypeError(f"{function}() got an unexpected keyword argument '{name}'")
