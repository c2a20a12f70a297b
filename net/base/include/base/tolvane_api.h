// TOLVANE_API marks what libTolvane.so exports; everything else of the library is hidden.
#pragma once

#include "platform/export.h"

#define TOLVANE_API PLAT_EXPORT
