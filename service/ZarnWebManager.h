#pragma once
// The administration web server of this program: the web manager with the
// servlet handler and every page registered under its path. Pages whose
// work is still to come answer with the login check and an empty form.
// Started and stopped by the service's start-up and shutdown thread only.

#include "web/WebManager.h"

class ZarnWebManager : public WebManager {
public:
    void RegisterServlets() override;
};
