#pragma once
// Root of every exception the system throws. Holds one message, returned by
// what(). Modules derive their own classes from it so a thread body can catch
// the whole family in one handler. Copyable; thrown by value.

#include <exception>
#include <string>

class StdException : public std::exception {
public:
    explicit StdException(std::string message) : m_message(std::move(message)) {}
    ~StdException() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};
