/*
 * Joins a listening thread to the web channels, which WebChannel counts and limits by its static
 * functions. The accept loop asks CreateChannel for a channel and gets null at the limit; Destroy
 * stops the channels before the listener.
 */
#include "web/WebServer.h"

#include "web/WebChannel.h"

#include "framework/Clock.h"

#include <chrono>

WebServer::~WebServer()
{
    // The base destructor is too late: the accept loop calls this class.
    WebServer::Destroy();
}

bool WebServer::Start(const std::string& host, const std::string& port, bool nonBlocking, bool waitWhenFull,
                      bool useTLS)
{
    // Comes before the base Start, after which the listener thread may already ask for channels.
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
    return WebChannel::WaitForNoChannels(fwk::Clock::Get().Steady() + std::chrono::milliseconds(timeoutMs));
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
