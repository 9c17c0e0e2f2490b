/*
 * Cuts the part of an address behind its scheme into pieces, completes them from a base address
 * and joins them again. The base class splits off the scheme, then Parse distributes m_rest over
 * the members. Resolve changes only the scheme and these members, and WriteTo reads only them, so
 * after Resolve m_rest still holds the text as it was read. The directories carry the absolute or
 * relative nature of the path in their first segment.
 */
#include "mail/URL.h"

namespace {

constexpr size_t kNotFound = std::u16string_view::npos;
constexpr std::u16string_view kDot = u".";
constexpr std::u16string_view kDotDot = u"..";

// "/a/b" is held as the directories "" and "a" with the file "b", while "a/b" has the single
// directory "a". An empty first segment therefore marks an absolute path.
bool IsRelative(const std::vector<std::u16string>& directories)
{
    return directories.empty() || !directories.front().empty();
}

}  // namespace

URL::URL(std::u16string_view text) : URI(text)
{
    // Parse has to run here: the members it fills do not exist yet while the URI constructor runs.
    Parse();
}

void URL::Assign(std::u16string_view text)
{
    URI::Assign(text);
    Parse();
}

void URL::Parse()
{
    // Parts of an address read earlier would otherwise remain where the new one has none. This
    // Clear leaves m_rest alone, which is read next.
    Clear();
    const std::u16string_view rest = m_rest;
    if (!rest.starts_with(u"//")) {
        std::u16string_view path = rest;
        // The fragment is cut off before ParsePath looks for a query, so "a#b?c" has the fragment
        // "#b?c" and no query.
        const size_t hash = path.find(u'#');
        if (hash != kNotFound) {
            m_fragment = path.substr(hash);
            path = path.substr(0, hash);
        }
        ParsePath(path);
        return;
    }
    // The search starts behind the two leading slashes, which would otherwise end the authority at
    // once.
    const size_t authorityEnd = rest.find_first_of(u"/?#", 2);
    if (authorityEnd == kNotFound) {
        ParseAuthority(rest.substr(2));
        return;
    }
    ParseAuthority(rest.substr(2, authorityEnd - 2));
    std::u16string_view path = rest.substr(authorityEnd);
    const size_t hash = rest.find(u'#', authorityEnd);
    if (hash != kNotFound) {
        m_fragment = rest.substr(hash);
        path = rest.substr(authorityEnd, hash - authorityEnd);
    }
    if (path.starts_with(u'/')) {
        ParsePath(path);
    } else {
        // Behind an authority the path is made absolute: "//h?q" gets one empty directory and is
        // written back as "//h/?q".
        ParsePath(u'/' + std::u16string(path));
    }
}

void URL::ParseAuthority(std::u16string_view authority)
{
    // The first '@' ends the user information. "u:p@h:80" gives the user "u", the password "p" and
    // the host "h:80", as a port stays part of the host.
    const size_t at = authority.find(u'@');
    if (at == kNotFound) {
        m_host = authority;
        return;
    }
    m_host = authority.substr(at + 1);
    const std::u16string_view userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(u':');
    if (colon == kNotFound) {
        m_user = userInfo;
        return;
    }
    m_user = userInfo.substr(0, colon);
    m_password = userInfo.substr(colon + 1);
}

// "/a/b;x?q=/1" gives the directories "" and "a", the file "b", the parameters ";x" and the query
// "?q=/1". The '/' in the query does not count, because the search for the last slash starts
// before the '?'.
void URL::ParsePath(std::u16string_view path)
{
    const size_t question = path.find(u'?');
    size_t count = path.size();
    if (question != kNotFound) {
        m_query = path.substr(question);
        count = question;
    }
    // A path part that starts with its query searches the query for the
    // last '/' as well, and the file then runs to the end of the text.
    const size_t slash = count == 0 ? path.rfind(u'/') : path.rfind(u'/', count - 1);
    if (slash == kNotFound) {
        m_file = path.substr(0, count);
    } else {
        m_file = count > slash ? path.substr(slash + 1, count - slash - 1) : path.substr(slash + 1);
        size_t segmentStart = 0;
        // Ends at the latest at slash, which is itself a '/', so find cannot return npos here.
        while (true) {
            const size_t segmentEnd = path.find(u'/', segmentStart);
            m_directories.emplace_back(path.substr(segmentStart, segmentEnd - segmentStart));
            if (segmentEnd >= slash) {
                break;
            }
            segmentStart = segmentEnd + 1;
        }
    }
    const size_t semicolon = m_file.find(u';');
    if (semicolon != kNotFound) {
        m_params = m_file.substr(semicolon);
        m_file.resize(semicolon);
    }
}

std::u16string URL::ToString() const
{
    std::u16string text;
    WriteTo(text);
    return text;
}

void URL::WriteTo(std::u16string& text) const
{
    // Counts every separator, written or not, so the sum is an upper bound and the appends below
    // need no further allocation.
    size_t size = m_scheme.size() + 1 + 2 + m_user.size() + 1 + m_password.size() + 1 + m_host.size() + 1 +
                  m_file.size() + m_params.size() + m_query.size() + m_fragment.size();
    for (const auto& directory : m_directories) {
        size += directory.size() + 1;
    }
    text.clear();
    text.reserve(size);
    if (!m_scheme.empty()) {
        text += m_scheme;
        text += u':';
    }
    if (!m_host.empty()) {
        text += u"//";
        if (!m_user.empty()) {
            text += m_user;
            if (!m_password.empty()) {
                text += u':';
                text += m_password;
            }
            text += u'@';
        }
        text += m_host;
        // Without this slash the host "h" and the file "x" would run together as "hx".
        if (IsRelative(m_directories) && (!m_file.empty() || !m_params.empty())) {
            text += u'/';
        }
    }
    // The empty first segment of an absolute path writes just its '/', which gives the leading
    // slash.
    for (const auto& directory : m_directories) {
        text += directory;
        text += u'/';
    }
    text += m_file;
    text += m_params;
    text += m_query;
    text += m_fragment;
}

void URL::Resolve(const URI& base)
{
    if (const auto* baseUrl = dynamic_cast<const URL*>(&base)) {
        ResolveAgainst(*baseUrl);
        return;
    }
    ResolveAgainst(URL(base.ToString()));
}

void URL::ResolveAgainst(const URL& base)
{
    if (m_scheme.empty()) {
        m_scheme = base.m_scheme;
        if (m_host.empty()) {
            m_host = base.m_host;
            m_user = base.m_user;
            m_password = base.m_password;
            const bool hadNoDirectories = m_directories.empty();
            if (IsRelative(m_directories)) {
                if (!base.m_directories.empty() || !m_host.empty()) {
                    m_directories.insert(m_directories.begin(), base.m_directories.begin(),
                                         base.m_directories.end());
                } else {
                    // With neither directories nor a host in the base, the path is made absolute:
                    // "x" becomes "/x".
                    m_directories.emplace(m_directories.begin());
                }
            }
            if (hadNoDirectories && m_file.empty()) {
                m_file = base.m_file;
                if (m_params.empty()) {
                    m_params = base.m_params;
                    if (m_query.empty()) {
                        m_query = base.m_query;
                    }
                }
            }
        }
    }
    NormalizePath();
}

// True when the walk of NormalizePath would keep every directory as it is.
bool URL::HasNormalDirectories() const
{
    for (size_t i = 0; i < m_directories.size(); ++i) {
        const std::u16string& segment = m_directories[i];
        if ((segment.empty() && i > 0) || segment == kDot || segment == kDotDot) {
            return false;
        }
    }
    return true;
}

void URL::NormalizePath()
{
    if (!HasNormalDirectories()) {
        NormalizeDirectories();
    }
    // Comes after the directories are normalised, so the last one is a real name that ".." can
    // cancel. "/a/.." becomes "/", while in "/.." only the root segment precedes it and the file
    // stays "..".
    if (m_file == kDotDot && !m_directories.empty() && !m_directories.back().empty() &&
        m_directories.back() != kDotDot) {
        m_directories.pop_back();
        m_file.clear();
    }
    if (m_file == kDot) {
        m_file.clear();
    }
}

void URL::NormalizeDirectories()
{
    // One walk from the front: a removed "name/.." pair steps the walk back
    // one segment, so "a/b/../../" collapses completely. The segment stepped
    // back to is held in pending and looked at again.
    std::vector<std::u16string> kept;
    kept.reserve(m_directories.size());
    std::u16string pending;
    bool hasPending = false;
    size_t next = 0;
    while (hasPending || next < m_directories.size()) {
        std::u16string segment;
        if (hasPending) {
            segment = std::move(pending);
            hasPending = false;
        } else {
            segment = std::move(m_directories[next++]);
        }
        // An empty segment survives only at the front, where it marks an absolute path. In
        // "/a/../b/" the root segment is stepped back to, but kept is empty again by then, so it
        // passes this test a second time.
        if (segment == kDot || (segment.empty() && !kept.empty())) {
            continue;
        }
        const bool followedByDotDot = next < m_directories.size() && m_directories[next] == kDotDot;
        // The root segment and a ".." that was kept cannot be cancelled, so "/../a/" keeps its
        // "..".
        if (!segment.empty() && segment != kDotDot && followedByDotDot) {
            ++next;
            if (!kept.empty()) {
                pending = std::move(kept.back());
                kept.pop_back();
                hasPending = true;
            }
            continue;
        }
        kept.push_back(std::move(segment));
    }
    m_directories = std::move(kept);
}

void URL::Clear()
{
    m_user.clear();
    m_password.clear();
    m_host.clear();
    m_directories.clear();
    m_file.clear();
    m_params.clear();
    m_query.clear();
    m_fragment.clear();
}
