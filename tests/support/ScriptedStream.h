#pragma once
// A peer's stream of fixed bytes, handed to the socket classes in pieces of
// the sizes the test picks (the rest at once), so that lines and the end
// of data can fall across receive boundaries; the end of the bytes is the
// peer's close. No descriptor behind it. Header-only: testsupport does not
// link the framework.

#include "framework/net/TCPSocket.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ScriptedStream : public TCPSocket {
public:
    explicit ScriptedStream(std::string bytes, std::vector<size_t> pieces = {})
        : TCPSocket(0, 0), m_bytes(std::move(bytes)), m_pieces(std::move(pieces))
    {
    }

    int OnReceive(char* buffer, int length, int) override
    {
        size_t count = m_bytes.size() - m_sent;
        if (m_next < m_pieces.size()) {
            count = std::min(count, m_pieces[m_next++]);
        }
        count = std::min(count, static_cast<size_t>(length));
        std::memcpy(buffer, m_bytes.data() + m_sent, count);
        m_sent += count;
        return static_cast<int>(count);
    }

    // The bytes the reader has not taken: buffered or not received yet.
    size_t Unread() const { return GetBufferedSize() + m_bytes.size() - m_sent; }

private:
    std::string m_bytes;
    std::vector<size_t> m_pieces;
    size_t m_next = 0;
    size_t m_sent = 0;
};

}  // namespace testsupport
