#include "database/ListWatchTask.h"

#include "database/ListChangeWatch.h"

void ListWatchTask::doTask()
{
    ListChangeWatch::LookAndPublish();
}
