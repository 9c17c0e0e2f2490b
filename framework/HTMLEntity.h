#pragma once
// Decodes one of the six named entities (&nbsp; &lt; &gt; &amp; &quot;
// &apos;) or six numeric ones (&#160; &#60; &#62; &#38; &#34; &#39;) that
// the HTML-to-text converter knows. The text must match exactly, "&" and
// ";" included, case and all. The tables are constant, so any thread may
// decode.

#include <string>
#include <string_view>

class HTMLEntity {
public:
    explicit HTMLEntity(std::string_view entity) : m_entity(entity) {}
    virtual ~HTMLEntity() = default;

    // The entity's character, or 0 for an empty text or an unknown entity.
    [[nodiscard]] char GetChar() const;

private:
    std::string m_entity;
};
