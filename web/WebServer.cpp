#include "web/WebServer.h"

#include "web/WebChannel.h"

#include <chrono>
#include <thread>

namespace {

constexpr auto kChannelPoll = std::chrono::milliseconds(10);

}  // namespace

WebServer::~WebServer()
{
    // The base destructor is too late: the accept loop calls this class.
    WebServer::Destroy();
}

bool WebServer::Start(const std::string& host, const std::string& port, bool nonBlocking, bool waitWhenFull,
                      bool useTLS)
{
    WebChannel::Reopen();
    return ListenTCPSocketThread::Start(host, port, nonBlocking, waitWhenFull, useTLS);
}

void WebServer::Destroy()
{
    StopChannelPool();
    ListenTCPSocketThread::Destroy();
}

void WebServer::StopChannelPool()
{
    WebChannel::StopAll();
}

bool WebServer::WaitForChannels(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (WebChannel::GetLiveCount() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kChannelPoll);
    }
    return true;
}

std::unique_ptr<IChannel> WebServer::CreateChannel()
{
    if (IsMaxChannelReached()) {
        return nullptr;
    }
    return std::make_unique<WebChannel>();
}

bool WebServer::IsMaxChannelReached()
{
    return WebChannel::GetLiveCount() >= WebChannel::GetChannelLimit();
}
