#!/usr/bin/env python3
"""A second, independent model of the mail fingerprint, written from the
rules in plain Python (its own MIME walk, transfer decoders, HTML scanner and
word cutters; Python's codecs for the charsets; urllib for link resolution).
It derived the expected values of the golden mails in this folder, so that
they are not merely what the C++ code printed.

Usage: derive_fingerprint.py MAIL.eml "<recipient@example.net>"
Prints the anonymised lines, the byte sum, the MD5, the signature and the
longest web host in the format of the .expected files.
"""

import hashlib
import re
import sys
import urllib.parse

# ---------------------------------------------------------------- anonymiser

LOCAL = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789&_.-")
DOMAIN = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
URL_PATTERN = re.compile(rb"((https?):((//)|(\\))+[\w\d:#@%/;$()~_?\+-=\\.&]*)", re.ASCII)
KEPT_FIELDS = (b"mime-version", b"content-", b"subject")


def split_lines(data):
    lines = []
    start = 0
    while start < len(data):
        end = data.find(b"\n", start)
        if end < 0:
            lines.append(data[start:])
            break
        line_end = end
        if line_end > start and data[line_end - 1:line_end] == b"\r":
            line_end -= 1
        lines.append(data[start:line_end])
        start = end + 1
    return lines


def valid_domain(domain):
    labels = domain.split(b".")
    if labels[-1] == b"":
        labels = labels[:-1]
    return len(labels) >= 2 and all(labels)


def find_address(line):
    found = None
    at = line.find(b"@")
    while at >= 0:
        start = at
        while start > 0 and line[start - 1] in LOCAL:
            start -= 1
        end = at + 1
        while end < len(line) and line[end] in DOMAIN:
            end += 1
        if start < at and end > at + 1 and valid_domain(line[at + 1:end]):
            found = (start, end)
        at = line.find(b"@", end)
    return found


def remove_addresses(line):
    found = find_address(line)
    while found:
        line = line[:found[0]] + line[found[1]:]
        found = find_address(line)
    return line


class Anonymiser:
    def __init__(self, recipients):
        self.recipient = b""
        self.local = b""
        if recipients and b"@" in recipients:
            self.recipient = recipients.strip(b"<> ")
            self.local = recipients[:recipients.index(b"@")].strip(b"<@ ")
        self.boundaries = {}
        self.count = 0
        self.longest = b""

    def rename_boundary(self, line):
        if self.boundaries and line.startswith(b"--"):
            for old in sorted(self.boundaries):
                if old in line:
                    return line.replace(old, self.boundaries[old], 1)
        mark = line.find(b'boundary="')
        if mark < 0:
            return line
        start = mark + len(b'boundary="')
        if start >= len(line):
            return line
        end = line.find(b'"', start)
        if end < 0:
            return line
        self.count += 1
        name = b"boundary%d" % self.count
        self.boundaries[line[start:end]] = name
        return line[:start] + name + b'"'

    def remove_recipient(self, line):
        if not line or not self.recipient or not self.local:
            return line
        if self.recipient in line:
            return line.replace(self.recipient, b"", 1)
        if self.local in line:
            return line.replace(self.local, b"", 1)
        return line

    def scan_url_host(self, line):
        match = URL_PATTERN.search(line)
        if not match or not match.group(0):
            return
        text = match.group(0)
        if len(text) > 2 and b"://" in text:
            text = text[text.index(b"://") + 3:]
        cut = [i for i in (text.find(b":"), text.find(b"?"), text.find(b"/")) if i >= 0]
        if cut:
            text = text[:min(cut)]
        if len(text) > 3 and text.startswith(b"www."):
            text = text[4:]
        if len(text) > len(self.longest):
            self.longest = text

    def anonymise(self, raw_lines):
        out = []
        keep = False
        header = True
        for raw in raw_lines:
            line = raw.replace(b"\r", b"").replace(b"\n", b"")
            if header:
                if not line:
                    if out:
                        out.append(line)
                    continue
                cont = line[:1] in (b" ", b"\t")
                if b":" not in line and not cont:
                    header = False
                else:
                    keep = line.lower().startswith(KEPT_FIELDS) or (cont and keep)
                    if keep:
                        line = self.rename_boundary(line)
                        line = self.remove_recipient(line)
                        self.scan_url_host(line)
                        out.append(line)
                    continue
            line = self.rename_boundary(line)
            line = remove_addresses(line)
            line = self.remove_recipient(line)
            self.scan_url_host(line)
            out.append(line)
        return out[:800]

# ------------------------------------------------------------ MIME and text

TOKEN_EXCLUDED = set(b'"@(),/:;<=>?[]')


def read_token(text, pos):
    start = pos
    while pos < len(text) and 0x21 <= text[pos] <= 0x7F and text[pos] not in TOKEN_EXCLUDED:
        pos += 1
    return text[start:pos], pos


def read_quoted(text, pos):
    value = b""
    while pos < len(text):
        c = text[pos]
        if c == 0x22 or c < 0x20 or c >= 0x80:
            break
        if c == 0x5C:
            pos += 1
            if pos < len(text):
                value += text[pos:pos + 1]
                pos += 1
            continue
        value += text[pos:pos + 1]
        pos += 1
    return value, pos


BLANKS = b" \t\r\n"


def parse_content(text):
    """(main value, parameters) of a structured field."""
    params = {}
    if not text or b";" not in text:
        return text, params
    semi = text.index(b";")
    value = text[:semi].rstrip(BLANKS)
    pos = semi
    while True:
        while pos < len(text) and text[pos] in BLANKS:
            pos += 1
        if pos >= len(text) or text[pos:pos + 1] != b";":
            break
        pos += 1
        while pos < len(text) and text[pos] in BLANKS:
            pos += 1
        name, pos = read_token(text, pos)
        if not name:
            break
        while pos < len(text) and text[pos] in BLANKS:
            pos += 1
        if pos >= len(text) or text[pos:pos + 1] != b"=":
            break
        pos += 1
        while pos < len(text) and text[pos] in BLANKS:
            pos += 1
        if pos >= len(text):
            break
        if text[pos:pos + 1] == b'"':
            val, pos = read_quoted(text, pos + 1)
            if text[pos:pos + 1] == b'"':
                pos += 1
        else:
            val, pos = read_token(text, pos)
        params[name] = val
        if pos >= len(text):
            break
    return value, params


def content_type(value):
    if value and b"/" in value:
        slash = value.index(b"/")
        return value[:slash].strip(BLANKS), value[slash + 1:].strip(BLANKS)
    if value.strip(BLANKS).lower() == b"text":
        return b"text", b"plain"
    return b"", b""


class Header:
    def __init__(self):
        self.fields = []

    def add_line(self, line):
        if not line:
            return
        if self.fields and line[:1] in (b" ", b"\t"):
            self.fields[-1][1] += b"\r\n" + line
            return
        colon = line.find(b":")
        if colon <= 0:
            return
        value = line[colon + 1:].lstrip(b" \t")
        self.fields.append([line[:colon], value])

    def find(self, name, last=False):
        found = [f for f in self.fields if f[0].lower() == name]
        if not found:
            return None
        return found[-1] if last else found[0]


def unfold(value):
    return value.lstrip(BLANKS).replace(b"\r\n", b"").rstrip(BLANKS)


def strip_comments(value):
    out = b""
    depth = 0
    i = 0
    while i < len(value):
        c = value[i:i + 1]
        if c == b"(":
            depth += 1
        elif c == b")":
            depth = max(depth - 1, 0)
        elif depth == 0 and c == b'"':
            out += c
            i += 1
            while i < len(value):
                d = value[i]
                if d == 0x5C and i + 1 < len(value):
                    out += value[i:i + 2]
                    i += 2
                    continue
                out += value[i:i + 1]
                i += 1
                if d == 0x22 or d < 0x20 or d >= 0x80:
                    break
            continue
        elif depth == 0:
            out += c
        i += 1
    return out


class Part:
    """The content fields of an entity header, the last of each name."""

    def __init__(self, header, default_type=b"text/plain"):
        ctype = header.find(b"content-type", last=True)
        value, self.params = parse_content(strip_comments(ctype[1]) if ctype else default_type)
        self.type, self.subtype = content_type(value)
        disp = header.find(b"content-disposition", last=True)
        self.attachment = False
        if disp:
            dvalue, _ = parse_content(strip_comments(disp[1]))
            self.attachment = dvalue.lower() != b"inline"
        enc = header.find(b"content-transfer-encoding", last=True)
        encoding = strip_comments(enc[1]).strip(BLANKS).lower() if enc else b""
        names = {b"7bit": "7bit", b"8bit": "8bit", b"": "8bit", b"binary": "8bit",
                 b"quoted-printable": "qp", b"base64": "base64", b"x-uuencode": "uu"}
        self.encoding = names.get(encoding, "unknown")


HEX = set(b"0123456789abcdefABCDEF")


def decode_qp(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == ord("="):
            if i + 2 < len(text) and text[i + 1] in HEX and text[i + 2] in HEX:
                out.append(int(text[i + 1:i + 3], 16))
                i += 3
                continue
            j = i + 1
            while j < len(text) and text[j] in b" \t":
                j += 1
            if text[j:j + 2] == b"\r\n":
                i = j + 2
                continue
            out.append(c)
            i += 1
        elif c in b" \t":
            j = i
            while j < len(text) and text[j] in b" \t":
                j += 1
            if text[j:j + 2] != b"\r\n":
                out += text[i:j]
            i = j
        elif text[i:] == b"\r\n":
            break
        else:
            out.append(c)
            i += 1
    return bytes(out)


B64 = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def decode_b64(text):
    digits = []
    out = bytearray()
    for c in text:
        if c == ord("="):
            digits.append(None)
        elif c in B64:
            digits.append(B64.index(c))
        else:
            continue
        if len(digits) == 4:
            pads = digits.count(None)
            v = [d or 0 for d in digits]
            group = bytes([(v[0] << 2 | v[1] >> 4) & 0xFF, (v[1] << 4 | v[2] >> 2) & 0xFF, (v[2] << 6 | v[3]) & 0xFF])
            out += group[:max(3 - pads, 1)]
            digits = []
    return bytes(out)


CODECS = {b"": "latin-1", b"us-ascii": "latin-1", b"iso-8859-1": "latin-1", b"utf-8": "utf-8",
          b"windows-1252": "cp1252", b"koi8-r": "koi8_r", b"iso-2022-jp": "iso2022_jp"}


def to_units(charset, data):
    """UTF-16 code units of the bytes in the charset."""
    text = data.decode(CODECS[charset.strip(BLANKS).lower()])
    raw = text.encode("utf-16-le")
    return [raw[i] | raw[i + 1] << 8 for i in range(0, len(raw), 2)]


def decode_encoded_words(charset, text):
    if len(text) < 2 or b"=?" not in text:
        return to_units(charset, text)
    segments = []  # [charset, bytes, kind]
    pos = 0
    while pos < len(text):
        word = None
        if text[pos:pos + 2] == b"=?" and pos + 2 < len(text):
            cs, p = read_token(text, pos + 2)
            if text[p:p + 1] == b"?":
                enc, p = read_token(text, p + 1)
                if text[p:p + 1] == b"?" and enc in (b"q", b"Q", b"b", b"B"):
                    word = (cs, enc.lower(), p + 1)
        if not word:
            if not segments or segments[-1][2] != "plain":
                segments.append([b"", b"", "plain"])
            segments[-1][1] += text[pos:pos + 1]
            pos += 1
            continue
        if segments and segments[-1][2] == "plain" and not segments[-1][1].strip(BLANKS):
            segments.pop()
        end = text.find(b"?=", word[2])
        encoded = text[word[2]:end if end >= 0 else len(text)]
        data = decode_qp(encoded.replace(b"_", b"=20")) if word[1] == b"q" else decode_b64(encoded)
        segments.append([word[0], data, word[1]])
        pos = end + 2 if end >= 0 else len(text)
    units = []
    for cs, data, _ in segments:
        units += to_units(cs or charset, data)
    return units


def extract(lines, events):
    """Appends ("subject"|"plain"|"html", units) events for the lines."""
    header = Header()
    i = 0
    while i < len(lines) and lines[i]:
        header.add_line(lines[i])
        i += 1
    body = lines[i + 1:]
    subject = header.find(b"subject")
    if subject:
        charset = b""
        ctype = header.find(b"content-type")
        if ctype:
            _, params = parse_content(strip_comments(ctype[1]))
            charset = params.get(b"charset", b"")
        events.append(("subject", decode_encoded_words(charset, unfold(subject[1]))))
    if not (header.find(b"mime-version") or any(f[0].lower().startswith(b"content-") for f in header.fields)):
        events.append(("plain", to_units(b"", b"".join(l + b"\r\n" for l in body))))
        return
    entity(Part(header), body, events)


def entity(part, body, events):
    if part.type.lower() == b"multipart":
        multipart(part, body, events)
        return
    if part.encoding == "unknown" or part.attachment or part.type.lower() != b"text":
        return
    kind = {b"plain": "plain", b"html": "html"}.get(part.subtype.lower())
    if not kind:
        return
    data = b"".join(l + b"\r\n" for l in body)
    data = {"qp": decode_qp, "base64": decode_b64}.get(part.encoding, lambda d: d)(data)
    events.append((kind, to_units(part.params.get(b"charset", b""), data)))


def multipart(part, body, events):
    boundary = part.params.get(b"boundary", b"")
    parts = []
    current = None
    for line in body:
        trimmed = line.rstrip(b" \t") or line[:1]
        if trimmed == b"--" + boundary + b"--":
            break
        if trimmed == b"--" + boundary:
            current = []
            parts.append(current)
            continue
        if current is not None:
            current.append(line)
    inner = []
    for lines in parts:
        header = Header()
        i = 0
        while i < len(lines) and lines[i]:
            header.add_line(lines[i])
            i += 1
        entity(Part(header), lines[i + 1:], inner)
    if part.subtype.lower() == b"alternative" and any(kind == "html" for kind, _ in inner):
        inner = [event for event in inner if event[0] == "html"]
    events += inner

# ----------------------------------------------------------------- words

ENTITIES = {"amp": 38, "lt": 60, "gt": 62, "quot": 34, "nbsp": 160, "uuml": 252, "euro": 8364, "auml": 228}
ADDRESS_ATTRIBUTES = {("img", "src"), ("img", "lowsrc"), ("img", "usemap"), ("input", "src"), ("input", "lowsrc"),
                      ("input", "usemap"), ("a", "href"), ("area", "href"), ("form", "action")} | {
    (tag, "background") for tag in ("body", "table", "td", "th", "tr", "ilayer", "layer")}
BREAKING = set("""applet blockquote body br button caption center dd dir div dl dt embed fieldset form frame frameset
h1 h2 h3 h4 h5 h6 head hr html iframe ilayer img input layer legend li map marquee menu object ol optgroup option p
plaintext pre q select spacer table tbody td textarea tfoot th thead title tr ul xmp""".split())


def split_unicode_words(units):
    words = []
    i = 0
    is_word = lambda u: (0x61 <= u <= 0x7A) or (0x41 <= u <= 0x5A) or u == 0x27 or 0x80 <= u <= 0x1FFF
    while i < len(units):
        while i < len(units) and not is_word(units[i]):
            if 0x2E80 <= units[i] <= 0xD7FF:
                words.append(units[i:i + 1])
            i += 1
        start = i
        while i < len(units) and is_word(units[i]):
            i += 1
        if i > start:
            words.append(units[start:i])
    return words


def decode_entities(units):
    out = []
    i = 0
    while i < len(units):
        if units[i] == 0x26 and i + 1 < len(units):
            j = i + 1
            while j < len(units) and chr(units[j]).isascii() and chr(units[j]).isalnum():
                j += 1
            name = "".join(chr(u) for u in units[i + 1:j])
            assert units[i + 1] != 0x23, "numeric entities are not modelled"
            if name in ENTITIES:
                out.append(ENTITIES[name])
                i = j + (1 if j < len(units) and units[j] == 0x3B else 0)
                continue
            assert not name, "entity missing from the model: " + name
        if units[i] != 0:
            out.append(units[i])
        i += 1
    return out


def tokenize_html_text(units):
    words = []
    i = 0
    word_unit = lambda u: chr(u).isascii() and (chr(u).isalnum() or u == 0x24)
    while i < len(units):
        while i < len(units) and ((units[i] < 0x80 and not word_unit(units[i])) or units[i] == 0xA0):
            i += 1
        word = []
        real = False
        while i < len(units):
            u = units[i]
            i += 1
            if 0x61 <= u <= 0x7A or u == 0x24:
                word.append(u)
                real = True
            elif 0x41 <= u <= 0x5A:
                word.append(u + 32)
                real = True
            elif 0x30 <= u <= 0x39:
                word.append(u)
            elif u == 0x27 and i < len(units) and (word_unit(units[i]) or (units[i] > 0x7F and units[i] != 0xA0)):
                word.append(u)
                real = True
            else:
                break
        if real:
            words.append(word)
    return words


def lower_name(units):
    out = ""
    for u in units:
        c = chr(u)
        if "A" <= c <= "Z":
            out += c.lower()
        elif ("a" <= c <= "z") or ("0" <= c <= "9") or c in ":-":
            out += c
    return out


def html_words(units):
    """The words of an HTML part, in order: text words and address words."""
    words = []
    buffer = []
    base = ""
    white = (0x20, 0x09, 0x0D, 0x0A, 0)
    n = len(units)
    p = 0
    pre = 0

    def read_until(pos, stops):
        start = pos
        while pos < n and not (units[pos] < 0x100 and (chr(units[pos]) in stops or units[pos] == 0)):
            pos += 1
        return units[start:pos], pos

    def flush():
        words.extend(tokenize_html_text(buffer))
        buffer.clear()

    def skip_white(pos):
        while pos < n and units[pos] in white:
            pos += 1
        return pos

    def is_letter(u):
        return 0x41 <= u <= 0x5A or 0x61 <= u <= 0x7A

    while p < n:
        if units[p] != 0x3C:
            pass
        elif p + 1 < n and is_letter(units[p + 1]):
            name, p = read_until(p + 1, " \t\r\n>=</&")
            tag = lower_name(name)
            if tag in BREAKING:
                flush()
            if tag == "pre":
                pre += 1
            p = skip_white(p)
            while p < n:
                c = units[p]
                p += 1
                if c == 0x3E:
                    break
                if c != 0x2F:
                    aname, p = read_until(p - 1, " \t\r\n>=")
                    p = skip_white(p)
                    if p >= n or units[p] != 0x3D:
                        pass
                    else:
                        p = skip_white(p + 1)
                        if p < n:
                            value = None
                            if units[p] in (0x22, 0x27):
                                close = units.index(units[p], p + 1) if units[p] in units[p + 1:] else -1
                                if close >= 0:
                                    value = units[p + 1:close]
                                    p = close + 1
                                else:
                                    p = n
                            else:
                                raw, q = read_until(p, " \t\r\n>")
                                if q < n:
                                    value = raw
                                p = q
                            if value is not None:
                                attr = lower_name(aname)
                                decoded = "".join(chr(u) for u in decode_entities(value))
                                if tag == "base" and attr == "href":
                                    base = decoded
                                elif (tag, attr) in ADDRESS_ATTRIBUTES:
                                    resolved = urllib.parse.urljoin(base, decoded)
                                    raw16 = resolved.encode("utf-16-le")
                                    words.extend(split_unicode_words(
                                        [raw16[k] | raw16[k + 1] << 8 for k in range(0, len(raw16), 2)]))
                p = skip_white(p)
            continue
        elif p + 1 < n and units[p + 1] == 0x2F and p + 2 < n:
            if is_letter(units[p + 2]):
                name, p = read_until(p + 2, " \t\r\n>=</&")
                tag = lower_name(name)
                if tag in BREAKING:
                    flush()
                if tag == "pre" and pre > 0:
                    pre -= 1
            while p < n and units[p] != 0x3E:
                if units[p] in (0x22, 0x27):
                    quote = units[p]
                    p += 1
                    while p < n and units[p] != quote:
                        p += 1
                p += 1
            if p >= n:
                flush()
                return words
            p += 1
            continue
        elif units[p + 1:p + 4] == [0x21, 0x2D, 0x2D]:
            text = units[p + 4:]
            close = next((k for k in range(len(text) - 2) if text[k:k + 3] == [0x2D, 0x2D, 0x3E]), -1)
            if close >= 0 and p + 4 + close + 3 < n:
                p = p + 4 + close + 3
            else:
                gt = units.index(0x3E, p) if 0x3E in units[p:] else n
                p = gt + 1
            continue
        elif p + 1 < n and units[p + 1] in (0x21, 0x3F):
            gt = units.index(0x3E, p) if 0x3E in units[p:] else n
            p = gt + 1
            continue
        # a text run; a '<' that opens nothing is its first unit
        collected = []
        first = True
        while p < n and (first or units[p] != 0x3C):
            first = False
            u = units[p]
            if pre == 0 and u in white:
                if not collected or collected[-1] != 0x20:
                    collected.append(0x20)
            else:
                collected.append(u)
            p += 1
        buffer.extend(decode_entities(collected))
    flush()
    return words

# ------------------------------------------------------------- signature

K = 0x11763
START_A = 0x12A3FE2D
START_B = 0x37ABE8F9
MASK = 0xFFFFFFFF


def mix(data, last):
    a, b = START_A, START_B
    for i, x in enumerate(data):
        m = last if i == len(data) - 1 else K
        a, b = (((x * m) & MASK) ^ a) + b & MASK, a
    return a


class Signature:
    def __init__(self):
        self.buckets = [0] * 64
        self.ring = [0] * 5
        self.index = 0

    def add(self, token):
        h = mix([u & 0xFF for u in token[:8]], K)
        self.index = (self.index + 1) % 5
        self.ring[self.index] = h & 0xFFFF
        r, i = self.ring, self.index
        w0, w1, w2, w3, w4 = r[i], r[(i - 1) % 5], r[(i - 2) % 5], r[(i - 3) % 5], r[(i + 1) % 5]
        for x, y in ((w0, w1), (w0, w2), (w0, w3), (w1, w2), (w1, w3), (w2, w3)):
            v = mix([x & 0xFF, x >> 8, y & 0xFF, y >> 8, w4 & 0xFF, w4 >> 8], 0xFFFFFFE3)
            self.buckets[v & 0x3F] = (self.buckets[v & 0x3F] + 1) & 0xFF

    def hex(self):
        return bytes(self.buckets).hex()


def main():
    data = open(sys.argv[1], "rb").read()
    recipients = sys.argv[2].encode() if len(sys.argv) > 2 else b""
    anonymiser = Anonymiser(recipients)
    lines = anonymiser.anonymise(split_lines(data))
    total = 0
    for line in lines:
        total = (total + sum(line) + 23) & MASK
    if total >= 1 << 31:
        total -= 1 << 32
    md5 = hashlib.md5(b"\r\n".join(lines)).hexdigest()
    events = []
    extract(lines, events)
    signature = Signature()
    for kind, units in events:
        words = html_words(units) if kind == "html" else split_unicode_words(units)
        for word in words:
            signature.add(word)
    print("byte_sum=%d" % total)
    print("md5=%s" % md5)
    print("signature=%s" % signature.hex())
    print("longest_host=%s" % anonymiser.longest.decode())
    print("anonymised:")
    for line in lines:
        sys.stdout.buffer.write(line + b"\n")


if __name__ == "__main__":
    main()
