// The real screen-to-ground call: the renderer's studio engine (libWendrake.so only; the route tests use a fake).
#include "models/istudioengine.h"
#include "studio_seam.h"

namespace route {

bool StudioScreenToGround(Vector& out, float x, float y, CCamera* camera) {
    IStuidoEngine* engine = StudioEngine();
    return engine && engine->ScreenToGround(&out, x, y, camera) != 0;
}

}  // namespace route
