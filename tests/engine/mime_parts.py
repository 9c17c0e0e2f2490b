#!/usr/bin/env python3
"""The MIME structure Python's email package finds in mails: an independent
reader for the tests, never the gateway's own.

Usage: mime_parts.py FOLDER
Reads every file of the folder as one mail's data and prints one line per
part, depth first:
  NAME PATH TYPE DEFECTS TEXT EPILOGUE CONTENT-TYPE TRANSFER-ENCODING
PATH is "0" for the mail, "0.1" for its second part and so on; TYPE the media
type in lower case; DEFECTS how many faults the reader noted in the part.
TEXT is a leaf's payload as sent (not decoded) or a multipart's preamble;
EPILOGUE a multipart's epilogue. TYPE, TEXT, EPILOGUE and the two fields (as
sent, "" when missing) are written as "b:" and their bytes in Base64.
"""

import base64
import email
import os
import sys


def field(text):
    if text is None:
        text = ""
    if isinstance(text, str):
        text = text.encode("ascii", "surrogateescape")
    return "b:" + base64.b64encode(text).decode("ascii")


def walk(name, part, path, out):
    multipart = part.is_multipart()
    # The payload as stored: get_payload would decode 8-bit text by its charset.
    text = part.preamble if multipart else part._payload
    epilogue = part.epilogue if multipart else ""
    out.write(" ".join([name, path, field(part.get_content_type()), str(len(part.defects)), field(text), field(epilogue),
                        field(part.get("Content-Type")), field(part.get("Content-Transfer-Encoding"))]) + "\n")
    if multipart:
        for index, sub in enumerate(part.get_payload()):
            walk(name, sub, path + "." + str(index), out)


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as mail:
            walk(name, email.message_from_bytes(mail.read()), "0", sys.stdout)


if __name__ == "__main__":
    main()
