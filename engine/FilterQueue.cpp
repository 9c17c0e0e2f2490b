#include "engine/FilterQueue.h"

EmailQueue FilterQueue;
