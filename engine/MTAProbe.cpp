#include "engine/MTAProbe.h"

#include "framework/net/AbandonedBy.h"
#include "framework/net/SMTPLineWriter.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPSocket.h"

#include <exception>

namespace {

constexpr const char* kQuit = "QUIT";

}  // namespace

std::optional<std::string> MTAProbe::Greeting(const std::string& hosts, const std::string& port, int timeoutMs,
                                              int abandonHandle)
{
    try {
        TCPSocket socket(0, timeoutMs);
        const AbandonedBy stop(socket, abandonHandle);
        socket.Connect(hosts, port, true, timeoutMs, false);
        // A closed connection or a silent one throws: only a line answers.
        std::string greeting = socket.ReadWholeLine(timeoutMs);
        // The QUIT is a courtesy: its failure changes nothing.
        try {
            SMTPLineWriter::WriteCommand(socket, kQuit, timeoutMs);
        } catch (const std::exception&) {
        }
        return greeting;
    } catch (const SocketAbandonedException&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
