/*
 * Builds a text part from a body and three headers; the views are copied into strings because "%s"
 * needs null-terminated text, which a string_view need not be.
 */
#include "mail/TextEntity.h"

#include "framework/StringFormat.h"

#include <string>

TextEntity::TextEntity(std::string_view text, std::string_view subtype, std::string_view charset)
{
    SetBody(text);
    const std::string type(subtype);
    const std::string set(charset);
    SetHeader("Content-Type", StringFormat("text/%s; charset=%s", type.c_str(), set.c_str()).ToString());
    SetHeader("Content-Transfer-Encoding", "quoted-printable");
    SetHeader("Mime-Version", "1.0");
}
