#pragma once
// A link address split into authority, path, parameters, query and
// fragment, resolved against a base address and written back as text.
// The written text enters the mail's fingerprint, so the odd results of
// these rules (a query holding a '/', an authority starting with '@') are
// kept as they are. A plain value: use one object from one thread at a time.

#include "mail/URI.h"

#include <string>
#include <string_view>
#include <vector>

class URL : public URI {
public:
    URL() = default;
    explicit URL(std::u16string_view text);

    URL(const URL&) = default;
    URL& operator=(const URL&) = default;

    // Reads another address into this object, as the constructor does,
    // reusing its buffers.
    void Assign(std::u16string_view text);
    // Splits the rest into the parts below.
    void Parse();
    // The parts joined again behind the scheme.
    std::u16string ToString() const override;
    // The same into text, which is replaced.
    void WriteTo(std::u16string& text) const;
    // Fills in what this address lacks from the base (scheme, authority,
    // leading directories and, for an empty path, the file), then
    // normalises the path. A base that is not a URL is read as one.
    void Resolve(const URI& base) override;
    // Removes "." segments, empty segments after the first, and name ".."
    // pairs from the directories, and "." or ".." from the file.
    void NormalizePath();
    // Empties every part but the scheme and the rest.
    void Clear() override;

    const std::u16string& GetUser() const { return m_user; }
    const std::u16string& GetPassword() const { return m_password; }
    const std::u16string& GetHost() const { return m_host; }
    // The path segments before the last '/'; an absolute path starts with
    // an empty segment.
    const std::vector<std::u16string>& GetDirectories() const { return m_directories; }
    const std::u16string& GetFile() const { return m_file; }
    // From the first ';' of the file on, ';' included.
    const std::u16string& GetParams() const { return m_params; }
    // From the first '?' on, '?' included.
    const std::u16string& GetQuery() const { return m_query; }
    // From the first '#' on, '#' included.
    const std::u16string& GetFragment() const { return m_fragment; }

private:
    void ResolveAgainst(const URL& base);
    // Reads the authority (user information and host).
    void ParseAuthority(std::u16string_view authority);
    void ParsePath(std::u16string_view path);
    bool HasNormalDirectories() const;
    void NormalizeDirectories();

    std::u16string m_user;
    std::u16string m_password;
    std::u16string m_host;
    std::vector<std::u16string> m_directories;
    std::u16string m_file;
    std::u16string m_params;
    std::u16string m_query;
    std::u16string m_fragment;
};
