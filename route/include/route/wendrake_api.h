// WENDRAKE_API marks what libWendrake.so exports; everything else of the library is hidden.
#pragma once

#include "platform/export.h"

#define WENDRAKE_API PLAT_EXPORT
