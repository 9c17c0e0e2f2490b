#!/usr/bin/env python3
"""The verdict fields as Python's email package (policy.default) reads them
in delivered mails: an independent reader for the tests, never the
gateway's own.

Usage: verdict_fields.py FOLDER
Reads every file of the folder as one mail's data and prints one line per
field whose name starts with "X-ZARN-" (any case): the mail's NAME, the
field's name and its value as the reader shows it (unfolded, encoded words
decoded), as the hex of its UTF-8 bytes ("-" for an empty value).
"""

import email
import os
import sys
from email import policy

PREFIX = "x-zarn-"


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as mail:
            message = email.message_from_bytes(mail.read(), policy=policy.default)
        for field, value in message.items():
            if field.lower().startswith(PREFIX):
                shown = str(value).encode("utf-8", "surrogateescape").hex()
                print(name, field, shown or "-")


if __name__ == "__main__":
    main()
