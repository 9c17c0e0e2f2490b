#pragma once
// The administration web server: its listeners and pages. Not built yet:
// Start and Stop do nothing. Used by the service's start-up and shutdown
// thread only.

class ZarnWebManager {
public:
    void Start() {}
    void Stop() {}
};
