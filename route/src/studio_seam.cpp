/*
 * Keeps the hook in one pointer shared by all callers, null at first; without a hook,
 * ScreenToGround leaves out untouched.
 */
#include "studio_seam.h"

namespace route {

namespace {
ScreenToGroundFn g_pScreenToGround = nullptr;
}  // namespace

ScreenToGroundFn SetScreenToGround(ScreenToGroundFn fn) {
    const ScreenToGroundFn old = g_pScreenToGround;
    g_pScreenToGround = fn;
    return old;
}

bool ScreenToGround(Vector& out, float x, float y, CCamera* camera) {
    return g_pScreenToGround && g_pScreenToGround(out, x, y, camera);
}

}  // namespace route
