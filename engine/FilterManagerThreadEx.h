#pragma once
// The cloud worker the service's pool creates: a FilterManagerThread with
// no behaviour of its own. Owned by the service's worker pool.

#include "engine/FilterManagerThread.h"

class FilterManagerThreadEx : public FilterManagerThread {
public:
    void updateEnvironment() override { FilterManagerThread::updateEnvironment(); }
};
