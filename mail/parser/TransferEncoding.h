#pragma once
// Content-Transfer-Encoding codes and the decoders of quoted-printable,
// base64 and uuencode. Decoding never fails: what cannot be decoded is kept
// or skipped as each decoder says. Pure functions.

#include <string>
#include <string_view>

namespace MailParser {

enum class TransferEncoding {
    SevenBit = 0,
    EightBit = 1,  // also "binary", an empty value and a missing field
    QuotedPrintable = 2,
    Base64 = 3,
    Uuencode = 4,
    Unknown = 5,
};

// Trims blanks and compares without case; any other text is Unknown.
TransferEncoding ParseTransferEncoding(std::string_view text);
const char* TransferEncodingName(TransferEncoding encoding);
// The decoded bytes; encodings without a decoder return the text as it is.
std::string DecodeTransferEncoding(TransferEncoding encoding, std::string_view text);

std::string DecodeQuotedPrintable(std::string_view text);
std::string DecodeBase64Text(std::string_view text);
// Lines ending in CR LF, each decoded on its own; text after the last CR LF
// is not decoded. No begin or end line is recognised.
std::string DecodeUuencode(std::string_view text);
std::string UudecodeLine(std::string_view line);

}  // namespace MailParser
