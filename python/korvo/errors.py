"""KorvoError: a failed call of the library, with its result code and the library's text."""

from . import _lib


def error_text(code):
    """The library's short English text for a result code."""
    if _lib.error_text_fn is not None:
        text = _lib.error_text_fn(code)
        if text:
            return text.decode("utf-8", "replace")
    return "result code %d" % code


class KorvoError(Exception):
    """A call into the library failed. .code is its result code, .text the code's text,
    .operation the name of the entry point that gave it."""

    def __init__(self, code, operation=""):
        self.code = int(code)
        self.text = error_text(self.code)
        self.operation = operation
        where = "%s: " % operation if operation else ""
        super().__init__("%s%s (%d)" % (where, self.text, self.code))


def check(code, operation=""):
    """Raises KorvoError for a non-zero result code."""
    if code != 0:
        raise KorvoError(code, operation)


def call(name, *args):
    """Calls the entry point `name` and raises KorvoError when it fails."""
    check(getattr(_lib.lib, name)(*args), name)
