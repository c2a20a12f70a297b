// ENGINE_API marks what libEngine.so exports; everything else of the library is hidden.
#pragma once

#include "platform/export.h"

#define ENGINE_API PLAT_EXPORT
