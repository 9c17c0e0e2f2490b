#pragma once
// The error-log report at start-up and the shutdown time it relies on. Not
// built yet: Create and Destroy do nothing. Used by the service's start-up
// and shutdown thread only.

class AutoReport {
public:
    void Create() {}
    void Destroy() {}
};
