#pragma once
// Copies the bytes of one received chunk into a dump file for diagnosis. It
// lives for one chunk: whatever is still collected when it goes is appended
// to the file (quietly: a destructor must not throw), so a caller that must
// learn of a failure calls WriteFile itself. Not shared between threads.

#include <string>
#include <string_view>

class TCPPacketSniffer {
public:
    TCPPacketSniffer(bool enabled, std::string fileName);
    virtual ~TCPPacketSniffer();

    TCPPacketSniffer(const TCPPacketSniffer&) = delete;
    TCPPacketSniffer& operator=(const TCPPacketSniffer&) = delete;

    // Collects the bytes when enabled.
    void Append(std::string_view bytes);
    // Appends the collected bytes to the file and forgets them. Throws
    // TCPPacketSnifferException "Unable to open file <name>".
    void WriteFile();

    bool IsEnabled() const { return m_enabled && !m_fileName.empty(); }

private:
    bool m_enabled;
    std::string m_collected;
    std::string m_fileName;
};
