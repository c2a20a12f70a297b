// MIRROLAN_API marks what libMirrolan.so exports; everything else of the library is hidden.
#pragma once

#include "platform/export.h"

#define MIRROLAN_API PLAT_EXPORT
