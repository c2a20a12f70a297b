// Symbol visibility. Everything is hidden unless marked: each deliverable exports only its interface through its own
// macro (ENGINE_API, ...), defined from these.
#pragma once

#define PLAT_EXPORT __attribute__((visibility("default")))
#define PLAT_HIDDEN __attribute__((visibility("hidden")))
