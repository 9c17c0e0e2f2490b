#pragma once
// Thrown by a list's build that the program's stop ended before it was
// done: its copy would never be read (ListReader::AbandonBuilds). The copy
// published before stays.

#include "framework/StdException.h"

class ListBuildAbandoned : public StdException {
public:
    ListBuildAbandoned() : StdException("the build was abandoned: the program stops") {}
};
