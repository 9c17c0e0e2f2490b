#pragma once
// The process-wide queue of mails waiting for a cloud worker: checks pushed
// by the pipeline (whose session waits on the mail) and upload-only mails.
// Stopping it ends every worker's loop. Safe for concurrent use.

#include "framework/BlockingQueue.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

using EmailQueue = BlockingQueue<Pointer<Email>>;

extern EmailQueue FilterQueue;
