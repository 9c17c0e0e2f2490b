#include "engine/SMTPListener.h"

#include "engine/SMTPChannel.h"
#include "engine/SMTPSocketQueue.h"

SMTPListener::~SMTPListener()
{
    // The base destructor is too late: the accept loop calls this class.
    SMTPListener::Destroy();
}

bool SMTPListener::Start(const std::string& host, const std::string& port, bool nonBlocking, bool waitWhenFull,
                         bool useTLS)
{
    SMTPSocketQueue::Instance().Open();
    SMTPChannel::ResumeSessions();
    return ListenTCPSocketThread::Start(host, port, nonBlocking, waitWhenFull, useTLS);
}

void SMTPListener::Destroy()
{
    ListenTCPSocketThread::Destroy();
    SMTPSocketQueue::Instance().Stop();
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
