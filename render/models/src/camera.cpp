// The orbit camera.
#include "models/camera.h"

#include <cmath>

#include "materialsystem/imaterialsystem.h"
#include "studioservices.h"

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

Vector Cross(const Vector& a, const Vector& b) {
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Hands back the length measured before scaling, so that a caller can tell a degenerate direction
// from a usable one. A zero vector comes back as zero instead of being divided by 0.
Vector Normalized(const Vector& v, float& length) {
    length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? Vector(v.x / length, v.y / length, v.z / length) : Vector(0, 0, 0);
}

float Dot(const Vector& a, const Vector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

// Builds a matrix for row vectors: the axes fill the columns and the translation is in row 3. z
// points from the target to the eye, so what lies ahead has negative z. With eye (10, 0, 0),
// target (0, 0, 0) and up (0, 0, 1), z is (1, 0, 0), x is (0, 1, 0), y is (0, 0, 1), and the
// target lands at z = -10.
matrix4_t LookAtRH(const Vector& eye, const Vector& at, const Vector& up) {
    float length = 0.0f;
    const Vector z = Normalized(Vector(eye.x - at.x, eye.y - at.y, eye.z - at.z), length);
    // Overwrites length on purpose: the test below needs the size of the cross product, not the
    // distance from eye to target.
    Vector x = Normalized(Cross(up, z), length);
    // Looking along the up vector (a head angle of ±90°) leaves no x axis: take y as up for this matrix only.
    if (length < 1e-6f) {
        x = Normalized(Cross(Vector(0, 1, 0), z), length);
    }
    const Vector y = Cross(z, x);
    matrix4_t m{};
    m.m[0][0] = x.x, m.m[0][1] = y.x, m.m[0][2] = z.x;
    m.m[1][0] = x.y, m.m[1][1] = y.y, m.m[1][2] = z.y;
    m.m[2][0] = x.z, m.m[2][1] = y.z, m.m[2][2] = z.z;
    m.m[3][0] = -Dot(x, eye), m.m[3][1] = -Dot(y, eye), m.m[3][2] = -Dot(z, eye), m.m[3][3] = 1.0f;
    return m;
}

matrix4_t PerspectiveXRH(double fovX, double aspect, double zNear, double zFar) {
    // fovX is the full horizontal angle in degrees, so dividing by 360 gives half of it in
    // radians. w is the width of the near plane: 90 degrees gives w = 2 × zNear and a horizontal
    // scale of 1.
    const double w = 2.0 * zNear * std::tan(fovX * 3.14159265358979323846 / 360.0);
    const double h = w / aspect;
    matrix4_t m{};
    m.m[0][0] = float(2.0 * zNear / w);
    m.m[1][1] = float(2.0 * zNear / h);
    // Together with m[3][2] this maps depth -zNear to 0 and -zFar to 1 after the division by w,
    // which m[2][3] sets to -z.
    m.m[2][2] = float(zFar / (zNear - zFar));
    m.m[2][3] = -1.0f;
    m.m[3][2] = float(zNear * zFar / (zNear - zFar));
    return m;
}

CCamera::CCamera() {
    BuildViewMatrixa();
    m_fFOV = 60.0f;
    m_fAspect = 1.0f;
    m_fNear = 1.0f;
    m_fFar = 10000.0f;
    BuildProjMatrixa();
}

// Leaves the angles and the distance alone, so a later BuildViewMatrixa works out the eye again
// from them and replaces the one given here.
void CCamera::SetViewParams(Vector& eye, Vector& lookAt, Vector& up) {
    m_Eye = eye;
    m_LookAt = lookAt;
    m_Up = up;
    m_View = LookAtRH(eye, lookAt, up);
    if (IMaterialSystem* ms = StudioServicesMaterialSystem()) {
        ms->MatrixMode(0);
        ms->LoadMatrixArray(&m_View.m[0][0]);
        ms->GetMatrixArray(0, &m_View.m[0][0]);
    }
}

// Puts the eye on a sphere around m_LookAt: the head angle raises it, the rotate angle turns it
// about z. Angles 0 and 90 with distance 10 give an eye 10 units along +y from the target.
void CCamera::BuildViewMatrixa() {
    const float h = m_fHeadAngle * kDegreesToRadians;
    const float r = m_fRotateAngle * kDegreesToRadians;
    Vector eye(m_LookAt.x + std::cos(h) * std::cos(r) * m_fDistance, m_LookAt.y + std::cos(h) * std::sin(r) * m_fDistance,
               m_LookAt.z + std::sin(h) * m_fDistance);
    Vector lookAt = m_LookAt;
    Vector up = m_Up;
    SetViewParams(eye, lookAt, up);
}

void CCamera::SetProjParams(float fov, float aspect, float zNear, float zFar) {
    m_fFOV = fov;
    m_fAspect = aspect;
    m_fNear = zNear;
    m_fFar = zFar;
    BuildProjMatrixa();
}

// With a material system the matrix is computed there and read back, so m_Projection matches what
// is loaded; the local formula serves only when there is none.
void CCamera::BuildProjMatrixa() {
    if (IMaterialSystem* ms = StudioServicesMaterialSystem()) {
        ms->MatrixMode(1);
        ms->LoadIdentity();
        ms->PerspectiveX(m_fFOV, m_fAspect, m_fNear, m_fFar);
        ms->GetMatrixArray(1, &m_Projection.m[0][0]);
        return;
    }
    m_Projection = PerspectiveXRH(m_fFOV, m_fAspect, m_fNear, m_fFar);
}
