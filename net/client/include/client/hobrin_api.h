// HOBRIN_API marks what libHobrin.so exports; everything else of the library is hidden.
#pragma once

#include "platform/export.h"

#define HOBRIN_API PLAT_EXPORT
