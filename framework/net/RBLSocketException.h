#pragma once
// A block list answered with an address that means neither "unknown" nor
// "listed" (outside 127.0.0.0/8, or 0.0.0.0). A SocketException handler
// catches it too.

#include "framework/net/SocketException.h"

class RBLSocketException : public SocketException {
public:
    explicit RBLSocketException(std::string message) : SocketException(std::move(message)) {}
};
