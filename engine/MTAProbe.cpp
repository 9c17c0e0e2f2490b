#include "engine/MTAProbe.h"

#include "framework/net/TCPSocket.h"

#include <exception>

namespace {

constexpr const char* kQuit = "QUIT";

}  // namespace

bool MTAProbe::Answers(const std::string& hosts, const std::string& port, int timeoutMs)
{
    try {
        TCPSocket socket(0, timeoutMs);
        socket.Connect(hosts, port, true, timeoutMs, false);
        // A closed connection or a silent one throws: only a line answers.
        socket.ReadWholeLine(timeoutMs);
        // The QUIT is a courtesy: its failure changes nothing.
        try {
            socket.WriteLine(kQuit, timeoutMs);
        } catch (const std::exception&) {
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
