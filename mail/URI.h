#pragma once
// An address split into its scheme and the rest, as the links of an HTML
// part are read: the scheme is lower-cased, and a text without a scheme is
// kept whole as the rest. No text is rejected. A plain value: use one
// object from one thread at a time.

#include <string>
#include <string_view>

class URI {
public:
    URI() = default;
    // CR and LF are removed first.
    explicit URI(std::u16string_view text);
    virtual ~URI() = default;

    URI(const URI&) = default;
    URI& operator=(const URI&) = default;

    // Splits another text into this object, as the constructor does, reusing
    // its buffers.
    void Assign(std::u16string_view text);

    // "scheme:rest", or the rest alone without a scheme.
    virtual std::u16string ToString() const;
    // Takes the base's scheme when this address has none.
    virtual void Resolve(const URI& base);
    virtual void Clear();

    const std::u16string& GetScheme() const { return m_scheme; }
    const std::u16string& GetRest() const { return m_rest; }

protected:
    std::u16string m_scheme;
    std::u16string m_rest;
};
