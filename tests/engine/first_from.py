#!/usr/bin/env python3
"""The sender Python's email package (policy.default) reads in mails: an
independent reader for the tests, never the gateway's own.

Usage: first_from.py FOLDER
Reads every file of the folder as one mail's data and prints one line per
mail: NAME and the address of the first mailbox of the first From field,
or "-" when that field names no address (no "@"), "none" when the header
has no From field, or "error" when the reader fails on the field.
"""

import email
import os
import sys
from email import policy


def sender(data):
    message = email.message_from_bytes(data, policy=policy.default)
    fields = message.get_all("From")
    if not fields:
        return "none"
    for address in fields[0].addresses:
        if "@" in address.addr_spec:
            return address.addr_spec
        return "-"
    return "-"


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as mail:
            data = mail.read()
        try:
            print(name, sender(data))
        except Exception:  # the reader's own faults on broken fields
            print(name, "error")


if __name__ == "__main__":
    main()
