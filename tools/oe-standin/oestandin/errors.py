"""ABL-style errors and the client's own refusals."""


class ClientRefusal(Exception):
    """Something a real client refuses at start: printed as "** text (number)", exit status 2."""

    def __init__(self, text, number):
        super().__init__(text)
        self.text = text
        self.number = number

    def line(self):
        return format_message(self.text, self.number)


class AblError(Exception):
    """An ABL error condition: one or more messages, each already in "** text (n)" form or plain."""

    def __init__(self, *messages):
        super().__init__(messages[0] if messages else "")
        self.messages = list(messages)


class StopCondition(Exception):
    """A STOP condition (STOP statement, STOP-AFTER, a lost database)."""

    def __init__(self, message="", class_name="Progress.Lang.Stop"):
        super().__init__(message)
        self.message = message
        self.class_name = class_name


class QuitCondition(Exception):
    """A QUIT condition."""


def format_message(text, number):
    """The form in which OpenEdge prints one of its own messages."""
    return "** %s (%d)" % (text, number)
