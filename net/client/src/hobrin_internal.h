// What the client's sources share inside Hobrin.
#pragma once

#include "platform/sync.h"

namespace hobrin {

// The process's "SendEvent": a manual-reset event, created signalled, that wakes every client's send thread.
plat::CEvent& SendEvent();

}  // namespace hobrin
