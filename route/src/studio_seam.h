// The route library's one call into the renderer: turning a screen point into a point on the ground through the
// studio engine. The call goes through a replaceable hook, so that the library's code runs without the renderer (tests
// install a fake); libWendrake.so installs the real call when it is loaded (studio_seam_mirrolan.cpp).
#pragma once

#include "mathlib/vector.h"

class CCamera;

namespace route {

// Writes the ground point under the screen point (x, y) seen through the camera into out; false when there is none.
using ScreenToGroundFn = bool (*)(Vector& out, float x, float y, CCamera* camera);

// Installs the hook (nullptr: no renderer, every 3-D pick fails). Returns the previous one.
ScreenToGroundFn SetScreenToGround(ScreenToGroundFn fn);
// Calls the installed hook; false without one.
bool ScreenToGround(Vector& out, float x, float y, CCamera* camera);
// The real call through the renderer's StudioEngine() (defined only in libWendrake.so).
bool StudioScreenToGround(Vector& out, float x, float y, CCamera* camera);

}  // namespace route
