#pragma once
// A connection handler that is also a thread. A derived channel's one
// Destroy serves both faces, so stopping it as a thread and destroying it as
// a channel run the same code. ObjectThreadMethod stays to be written.

#include "framework/ThreadedObject.h"
#include "framework/net/IChannel.h"

class IChannelThread : public IChannel, public ThreadedObject {
public:
    IChannelThread() = default;
    ~IChannelThread() override = default;

    void Destroy() override = 0;
};
