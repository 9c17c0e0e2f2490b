#pragma once
// The pieces of the list export files: lines ending in CR LF and indented
// by TABs, element texts escaped so that an import reads back exactly the
// bytes that were exported, and the checks that tell a damaged file.

#include "framework/XMLParser.h"
#include "web/PageWork.h"

#include <string>
#include <string_view>

class ListXml {
public:
    static constexpr std::string_view kLineEnd = "\r\n";
    static constexpr std::string_view kNamespace = "<zarn::";

    // "&", "<", ">", quotes, CR and LF as character references; all other
    // bytes (non-ASCII included) unchanged.
    [[nodiscard]] static std::string Escape(std::string_view text);
    // Undoes Escape. A reference it does not know stays as written, so a
    // file written without escaping reads as it did.
    [[nodiscard]] static std::string Unescape(std::string_view text);

    // depth TABs, the text and CR LF.
    static void AppendLine(std::string& file, int depth, std::string_view text);
    // Two TABs, "<name>", the escaped text, "</name>" and CR LF.
    static void AppendElement(std::string& file, std::string_view name, std::string_view text);

    // The unescaped text of the element name inside item; false when its
    // start tag has no end tag (a damaged file). A missing element is true
    // with an empty text.
    [[nodiscard]] static bool ReadElement(const XMLParser& item, std::string_view name, std::string& text);
    // Walks the items of root in file order, calling read for each; false
    // when the walk does not meet every "<item>" and "</item>" of the root
    // (an item left open swallows its neighbours). A stop that ends the
    // page's work ends the walk (PageWork::CheckCut). Each item is read as
    // a parser of its own text; the root's text is not copied.
    template <class Read>
    [[nodiscard]] static bool ReadItems(std::string_view root, std::string_view item, Read read);
    template <class Read>
    [[nodiscard]] static bool ReadItems(XMLParser& root, std::string_view item, Read read)
    {
        return ReadItems(std::string_view(root.GetXML()), item, read);
    }
    // The next element of the name in text from position on, as
    // XMLParser::GetNextElement finds it (trimmed), without a copy; empty
    // once there is none. Moves position on.
    [[nodiscard]] static std::string_view NextElement(std::string_view text, std::string_view name, size_t& position);
    // The first element of the name: XMLParser::GetElement's text, without
    // a copy.
    [[nodiscard]] static std::string_view ElementIn(std::string_view text, std::string_view name);

    [[nodiscard]] static size_t Count(std::string_view text, std::string_view pattern);

    // The file in UTF-8, the form every list holds: a file that begins with
    // the byte-order mark of UTF-16 or UTF-32 is read in it, and one whose
    // XML declaration names another encoding this program reads
    // (ISO-8859-1, windows-1252, KOI8-R, ...) is converted from it, into
    // converted; one in UTF-8 or declaring none (which makes it UTF-8) is
    // taken as it came, without a copy. Returns the upload or converted.
    // For an encoding it cannot read (UTF-16 without its mark too), a file
    // that is no UTF-8 where it must be, or one holding a NUL byte:
    // nullptr, and refusal says why.
    [[nodiscard]] static const std::string* InUtf8(const std::string& upload, std::string& converted,
                                                   std::string& refusal);
};

template <class Read>
bool ListXml::ReadItems(std::string_view root, std::string_view item, Read read)
{
    size_t walked = 0;
    size_t position = 0;
    for (std::string_view element = NextElement(root, item, position); !element.empty();
         element = NextElement(root, item, position)) {
        PageWork::CheckCut();
        if (!read(XMLParser(std::string(element), true))) {
            return false;
        }
        ++walked;
    }
    const std::string name(item);
    return Count(root, "<" + name + ">") == walked && Count(root, "</" + name + ">") == walked;
}
