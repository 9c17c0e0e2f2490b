#!/usr/bin/env python3
"""Whether a custom rule finds what Python's email package (policy.default)
shows of a mail: an independent reader for the tests, never the gateway's
own.

Usage: reader_verdict.py FOLDER
Every file NAME of the folder without a dot is one mail's data; the file
NAME.rule beside it holds three lines: the field ("subject", "header",
"body" or "all"), the search ("text" or "regex") and the rule's value
(UTF-8). Prints one line per mail: NAME and "match" or "miss".

The subject is the decoded Subject field; the header is every field as
"Name: value", its value decoded; the body is the text of every plain or
HTML part that is no attachment, transfer encoding and charset decoded, an
HTML part's character references read as a browser reads them
(html.unescape), a plain part's left as they stand. "All fields" is the
mail as received (its bytes as UTF-8), or else the header and the body as
shown. Both sides are in Unicode's composed form (NFC), and a rule meets
the text one line at a time, as the gateway's rules do.
"""

import email
import html
import os
import re
import sys
import unicodedata
from email import policy


def shown_subject(message):
    subject = message["subject"]
    return "" if subject is None else str(subject)


def shown_header(message):
    return "\n".join(name + ": " + str(value) for name, value in message.items())


def shown_body(message):
    texts = []
    for part in message.walk():
        if part.is_multipart() or part.get_content_type() not in ("text/plain", "text/html"):
            continue
        if part.get_content_disposition() == "attachment":
            continue
        text = part.get_content()
        if part.get_content_type() == "text/html":
            text = html.unescape(text)
        texts.append(text)
    return "\n".join(texts)


def finds(search, value, text):
    value = unicodedata.normalize("NFC", value)
    for line in unicodedata.normalize("NFC", text).splitlines():
        if search == "text" and value in line:
            return True
        if search == "regex" and re.search(value, line):
            return True
    return False


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        if "." in name:
            continue
        with open(os.path.join(folder, name), "rb") as mail:
            raw = mail.read()
        message = email.message_from_bytes(raw, policy=policy.default)
        with open(os.path.join(folder, name + ".rule"), encoding="utf-8") as rule:
            field, search, value = rule.read().split("\n", 2)
        value = value.rstrip("\n")
        if field == "subject":
            texts = [shown_subject(message)]
        elif field == "header":
            texts = [shown_header(message)]
        elif field == "all":
            texts = [raw.decode("utf-8", "replace"), shown_header(message) + "\n" + shown_body(message)]
        else:
            texts = [shown_body(message)]
        print(name, "match" if any(finds(search, value, text) for text in texts) else "miss")


if __name__ == "__main__":
    main()
