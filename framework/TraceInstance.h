#pragma once
// A silent trace scope named by class and method; it writes nothing.

#include <string_view>

class TraceInstance {
public:
    explicit TraceInstance(std::string_view name) : m_name(name) {}

    std::string_view GetName() const { return m_name; }

private:
    std::string_view m_name;
};
