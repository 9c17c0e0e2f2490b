#include "engine/SMTPListener.h"

#include "engine/SMTPChannel.h"
#include "framework/Clock.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a wait for a free channel looks whether the listener stops.
constexpr std::chrono::milliseconds kStopCheck{50};

}  // namespace

SMTPListener::~SMTPListener()
{
    // The base destructor is too late: the accept loop calls this class.
    SMTPListener::Destroy();
}

bool SMTPListener::Start(const std::string& host, const std::string& port, bool nonBlocking, bool waitWhenFull,
                         bool useTLS)
{
    SMTPChannel::GetPool().Open();
    SMTPChannel::ResumeSessions();
    return ListenTCPSocketThread::Start(host, port, nonBlocking, waitWhenFull, useTLS);
}

void SMTPListener::Destroy()
{
    ListenTCPSocketThread::Destroy();
    SMTPChannel::GetPool().Stop();
}

std::unique_ptr<IChannel> SMTPListener::CreateChannel()
{
    if (SMTPChannel::IsMaxChannel()) {
        return nullptr;
    }
    return std::make_unique<SMTPChannel>();
}

bool SMTPListener::IsMaxChannelReached()
{
    return SMTPChannel::IsMaxChannel();
}

int SMTPListener::LiveSessionCount()
{
    return SMTPChannel::GetServingSessionCount();
}

void SMTPListener::WaitForFreeChannel(int milliseconds)
{
    // Traced: the congestion itself is logged only once per spell.
    fwk::LogInstance scope("SMTPListener::WaitForFreeChannel", fwk::kLogDebugThread);
    const fwk::Clock::SteadyTime deadline = fwk::Clock::Get().Steady() + std::chrono::milliseconds(milliseconds);
    // Woken by the channel that ends, not after the whole pause.
    while (!IsStopping() && SMTPChannel::IsMaxChannel()) {
        const fwk::Clock::SteadyTime now = fwk::Clock::Get().Steady();
        if (now >= deadline) {
            return;
        }
        SMTPChannel::WaitForChannelEnd(std::min(deadline, now + kStopCheck));
    }
}
