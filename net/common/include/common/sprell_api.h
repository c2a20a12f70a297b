// SPRELL_API marks what libSprell.so exports; everything else of the library is hidden.
#pragma once

#include "platform/export.h"

#define SPRELL_API PLAT_EXPORT
