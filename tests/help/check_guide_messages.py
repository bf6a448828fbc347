"""Every message text the program can show is listed on the user guide's Messages page.

Message texts are the string literals of the statements that show or raise a message
(message boxes, refusals, stop messages, errors thrown to the general error handler) and
of the named message constants. A text built from parts is checked part by part: the
fixed pieces between its placeholders must each appear on the page. Runs of blanks are
compared as one blank, since the page shows them with non-breaking spaces.
"""
import html
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "data" / "guide" / "messages.html"

# Where a message starts: the text up to the end of the statement holds its literals.
TRIGGERS = re.compile(
    r"\b(?:information|reportError|messageBox|ShowMessage|StopWithMessage|StopTransfer|Refuse|"
    r"StepError|Damaged|DataError|ConversionError|SlaveAddressError|PortLost)\s*\("
    r"|\bthrow\b"
    r"|\b(?:refusal|m_refusal|message|reason|failure|portOpenError)\s*=[^=]"
    r"|\*error\s*=[^=]|\bFailOpen\s*\("
    r"|\b(?:stopped|lines|refused)\s*<<"
    r"|\binline\s+const\s+QString\s+\w*(?:Message|Refusal|Suffix)\s*="
    r"|\b(?:static\s+)?constexpr\s+(?:const\s+)?char\s+\w*(?:Message|Refusal|Text)\s*\[\]\s*=")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
PLACEHOLDER = re.compile(r"%\d|\\n|\\t")
# Texts of the program that are not shown as messages even though they stand in such a
# statement: file and table names, separators.
NOT_MESSAGES = re.compile(r"^[\w.]+\.(?:dbf|DBF|xls|CHM|jpg)$")


def statement_from(text, start):
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c == '"':
            m = LITERAL.match(text, i)
            i = m.end() if m else i + 1
            continue
        if c == "{" and depth == 0:
            return ""  # a definition, not a message being shown
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
            if depth < 0:
                return text[start:i]
        elif c == ";" and depth <= 0:
            return text[start:i]
        i += 1
    return text[start:]


def unescape(literal):
    return literal.replace('\\"', '"').replace("\\\\", "\\")


def message_pieces():
    pieces = {}
    for path in sorted((ROOT / "src").rglob("*.[ch]*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        code = path.read_text(encoding="utf-8")
        code = re.sub(r"//[^\n]*", "", code)
        code = re.sub(r'"\s+"', "", code)  # literals that continue on the next line
        for trigger in TRIGGERS.finditer(code):
            statement = statement_from(code, trigger.start())
            # A system error's label is not shown; only the system's own words are.
            if "system_error" in statement:
                continue
            for literal in LITERAL.finditer(statement):
                text = unescape(literal.group(1))
                if NOT_MESSAGES.match(text):
                    continue
                for piece in PLACEHOLDER.split(text):
                    piece = " ".join(piece.split())
                    if len(piece) >= 6 and " " in piece and re.search(r"[A-Za-z]{3}", piece):
                        pieces.setdefault(piece, path.relative_to(ROOT))
    return pieces


def page_text():
    text = PAGE.read_text(encoding="utf-8")
    text = re.sub(r"<[^>]+>", " ", text)
    return " ".join(html.unescape(text).replace("\u00a0", " ").split())


def main():
    page = page_text()
    pieces = message_pieces()
    missing = [(str(where), piece) for piece, where in pieces.items() if piece not in page]
    for where, piece in sorted(missing):
        print(f"{where}: not on the Messages page: {piece}")
    print(f"{len(pieces) - len(missing)} passed, {len(missing)} failed")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
