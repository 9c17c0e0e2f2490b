#pragma once
// A mail or MIME part as the composer sees it: headers, body lines and, for
// a multipart, its boundary and parts. Builds report mails and re-reads a
// received mail so that a part can be added to it, then writes it back as
// lines. It splits a mail at its boundary only and never decodes a transfer
// encoding or a charset.
//
// A mail is read as MIME readers read it: the media type is the
// Content-Type's first token and the boundary its parameter, both read by
// MimeFieldValue; a multipart's delimiter is a line that begins with "--"
// and its boundary, followed only by "--" (the close delimiter) and blanks.
// A nested multipart only sees the lines between its enclosing delimiters.
// A mail whose structure readers would each take their own way (a
// multipart without a boundary or without a delimiter, a nested boundary
// whose delimiters are an enclosing one's) is not well-formed
// (IsWellFormed); it is to go out as it came.
//
// A mail read from lines keeps its header fields in their order,
// each written back with its lines as they came until it is changed (an
// empty value included); a field whose name is not printable ASCII is not
// kept. The composer's own
// entities keep theirs in case-insensitive name order. Several fields of
// one name (Received, ...) are all kept, in arrival order. Asking whether it
// is multipart/mixed adds an empty Content-Type when it has none. Multiparts
// nested deeper than kMaxNestingDepth keep their body as lines instead of
// parts. A multipart read from lines keeps its epilogue (every line after
// its close delimiter) and writes it back after the close delimiter, and
// its delimiter lines, a part's body and the empty line after its header
// (or none) as they came. A part whose first line is no field has no
// header. The composer's own Base64 bodies are written in lines of at most
// 76 characters.
// Every line written ends in CR LF and holds no other CR or LF; header
// lines are written without NUL and without a line of white space only,
// folded at a blank to at most kMaxLineLength bytes.
//
// A value type: copies are deep. One thread at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MimeEntity {
public:
    // One header field: its name, its value (folds kept as CR LF) and, for
    // a field read from a mail and not changed since, its lines as they came.
    struct HeaderField {
        std::string name;
        std::string value;
        std::vector<std::string> lines;
    };
    using HeaderFields = std::vector<HeaderField>;

    static constexpr size_t kMaxNestingDepth = 32;
    static constexpr size_t kBase64LineLength = 76;
    // The longest header line, without its CR LF.
    static constexpr size_t kMaxLineLength = 998;

    MimeEntity() = default;
    MimeEntity(std::vector<std::string> headerLines, std::vector<std::string> bodyLines);
    MimeEntity(const MimeEntity&) = default;
    MimeEntity& operator=(const MimeEntity&) = default;
    MimeEntity(MimeEntity&&) noexcept = default;
    MimeEntity& operator=(MimeEntity&&) noexcept = default;
    virtual ~MimeEntity() = default;

    // Header lines and body lines without line ends.
    virtual void FromLines(std::vector<std::string> headerLines, std::vector<std::string> bodyLines);

    // Replaces the value of the first field of that name (keeping the name
    // as first written) and drops its other fields. A CR or LF that is not
    // part of a fold becomes a blank, so a value cannot add header lines; a
    // fold before white space only is undone and NUL dropped. Throws
    // EmailException for a value with a line that cannot be folded at a
    // blank within kMaxLineLength.
    virtual void SetHeader(std::string_view name, std::string_view value);
    // Adds a copy of the part; every non-MIME header of the part moves up to
    // this entity, a multipart's preamble stays in it. Nothing without a
    // boundary.
    virtual void AddPart(MimeEntity part);

    virtual bool IsMultipartMixed();
    // Labels the entity as a MIME entity without changing a byte of it: a
    // Mime-Version where it has none (or an empty one) and, where it has
    // no Content-Type, plain text of the charset its bytes prove: US-ASCII
    // in 7bit, else in 8bit UTF-8 when they are well-formed UTF-8, or
    // "unknown-8bit". A Content-Type of text/plain or text/html (comments
    // and all) without a charset, on 8-bit bytes without a transfer
    // encoding, gets that charset added and 8bit. Any other Content-Type, transfer encoding or
    // Mime-Version it has is kept as it came.
    virtual void SetDefaultHeaders();

    // Appends the header lines and the body lines (with the parts); nothing
    // is cleared.
    virtual void ToLines(std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines) const;
    // The same, the lines moved out: the entity is left without its text.
    void TakeLines(std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines);
    virtual void SetBody(std::string_view text);

    std::string ToString() const;
    // Reads the header of a part nested depth deep, inside multiparts of
    // those boundaries (outermost first), as FromLines reads it: the
    // entity then names a boundary (GetBoundary) only where FromLines
    // splits the part's body into parts.
    void ReadPartHeader(const std::vector<std::string>& headerLines, size_t depth,
                        const std::vector<std::string>& openBoundaries);
    // A line of a multipart's body as its delimiters and parts are read
    // from it: without CR or LF at either end.
    [[nodiscard]] static std::string_view LineAsRead(std::string_view line);
    void ParseHeaders(const std::vector<std::string>& lines);
    void ParseBody(const std::vector<std::string>& lines);
    // The boundary of a multipart Content-Type value, else none.
    void ParseBoundary(std::string_view contentType);

    enum class Delimiter { kNone, kOpen, kClose };
    // A delimiter line begins with "--" and the boundary, and only "--"
    // (for the close delimiter) and blanks follow; a line that holds the
    // marker anywhere else is text.
    [[nodiscard]] static Delimiter DelimiterOf(std::string_view line, std::string_view boundary);

    // Every multipart read, at any depth, had a boundary of its own (one
    // value, not two rival ones) and at least one part, and each nested
    // one its close delimiter.
    bool IsWellFormed() const { return m_wellFormed; }

    const std::string& GetBoundary() const { return m_boundary; }
    // The first Content-Type's "type/subtype" in lower case as read; empty
    // when none was read.
    const std::string& GetMediaType() const { return m_mediaType; }
    const HeaderFields& GetHeaders() const { return m_headers; }
    // A multipart's parts as read or added; none for any other entity.
    const std::vector<MimeEntity>& GetParts() const { return m_parts; }
    // A multipart read without its close delimiter: the data ended first.
    bool IsUnclosed() const { return !m_boundary.empty() && m_bodyAsRead && !m_closeDelimiter; }
    // A multipart's preamble, any other entity's text.
    size_t GetBodyLineCount() const { return m_bodyLines.size(); }

protected:
    void SetBoundary(std::string boundary) { m_boundary = std::move(boundary); }

private:
    // The value of the first field of that name; a field of that name,
    // empty, is added when there is none.
    std::string GetHeader(std::string_view name);
    static bool IsNonMimeHeader(std::string_view name);
    // openBoundaries: those of the multiparts that enclose the lines;
    // runsToEnd: the lines run to the end of the data.
    void FromLinesAtDepth(std::vector<std::string> headerLines, std::vector<std::string> bodyLines, size_t depth,
                          std::vector<std::string>& openBoundaries, bool runsToEnd);
    void ParseBodyAtDepth(std::vector<std::string> lines, size_t depth, std::vector<std::string>& openBoundaries,
                          bool runsToEnd);
    // One part between two delimiters: header lines up to the first empty
    // line, the rest its body.
    static MimeEntity FromPartLines(std::vector<std::string> lines, size_t depth,
                                    std::vector<std::string>& openBoundaries, bool runsToEnd);
    void AddReadPart(MimeEntity part);
    // The part's delimiter line and the close delimiter line: as they came
    // for those read, else "--" and the boundary (and "--").
    std::string DelimiterLine(size_t part) const;
    std::string CloseDelimiterLine() const;
    // The fields of that name become these, in the place of the first one
    // (keeping the name as first written); without one, they are added.
    void ReplaceHeader(std::string_view name, std::vector<HeaderField> fields);
    // Where a field of a new name goes: last in a mail read from lines,
    // else in name order.
    HeaderFields::iterator PlaceForNewName(std::string_view name);
    HeaderFields::iterator FindHeader(std::string_view name);
    HeaderFields::const_iterator FindHeader(std::string_view name) const;
    // The part's non-MIME fields move up, replacing this entity's of their
    // names.
    void TakeNonMimeHeaders(MimeEntity& part);
    // The same for a part read from a mail: this entity's fields take the
    // part's order, its own MIME fields where the part's first MIME field
    // stood.
    void TakeHeadersInTheirOrder(MimeEntity& part);
    void AppendHeaderLines(std::vector<std::string>& out) const;
    // Plain or HTML text of 8-bit bytes whose Content-Type names no
    // charset, and which has no transfer encoding, gets the charset its
    // bytes prove and "8bit" (SetDefaultHeaders).
    void LabelCharset();
    bool IsBase64() const;
    // A field of that name with more than white space in its value.
    bool HasValue(std::string_view name) const;
    void AppendBodyLines(std::vector<std::string>& out) const;
    void AppendBodyText(std::string& out) const;

    HeaderFields m_headers;
    // The fields were read from a mail: their order is the mail's.
    bool m_readOrder = false;
    std::vector<MimeEntity> m_parts;
    std::string m_boundary;
    std::vector<std::string> m_bodyLines;
    // A multipart's lines after its close delimiter, written back after it.
    std::vector<std::string> m_epilogue;
    // The delimiter lines read before each part (empty: none read) and the
    // close delimiter line read.
    std::vector<std::string> m_delimiters;
    std::optional<std::string> m_closeDelimiter;
    // An empty line ends the header; a part read without one (nothing
    // between two delimiters, or a header up to the next delimiter) is
    // written without one.
    bool m_separator = true;
    // The body lines came from a mail: they go out as they came, Base64
    // lines of any length included.
    bool m_bodyAsRead = false;
    // Read from the first Content-Type (ParseBoundary).
    std::string m_mediaType;
    bool m_multipart = false;
    bool m_rivalBoundary = false;
    bool m_wellFormed = true;
};
