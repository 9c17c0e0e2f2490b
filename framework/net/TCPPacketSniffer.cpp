#include "framework/net/TCPPacketSniffer.h"

#include "framework/net/SocketException.h"

#include <fstream>

TCPPacketSniffer::TCPPacketSniffer(bool enabled, std::string fileName)
    : m_enabled(enabled), m_fileName(std::move(fileName))
{
}

TCPPacketSniffer::~TCPPacketSniffer()
{
    if (!IsEnabled() || m_collected.empty()) {
        return;
    }
    try {
        WriteFile();
    } catch (...) {
        // Diagnosis only: losing a dump must not end a session.
    }
}

void TCPPacketSniffer::Append(std::string_view bytes)
{
    if (m_enabled) {
        m_collected.append(bytes);
    }
}

void TCPPacketSniffer::WriteFile()
{
    std::ofstream file(m_fileName, std::ios::binary | std::ios::app);
    if (!file) {
        throw TCPPacketSnifferException("Unable to open file " + m_fileName);
    }
    file.write(m_collected.data(), static_cast<std::streamsize>(m_collected.size()));
    m_collected.clear();
}
