// Screen and world conversions of the studio engine as pure functions (see models/viewmath.h).
#include "models/viewmath.h"

#include <cmath>


namespace {

// Distance from the near point to the far point of a picking ray.
constexpr float kRayLength = 8192.0f;

// (v, 1) × m without the homogeneous divide.
void TransformRow(const float v[4], const matrix4_t& m, double out[4]) {
    for (int c = 0; c < 4; ++c) {
        out[c] = double(v[0]) * m.m[0][c] + double(v[1]) * m.m[1][c] + double(v[2]) * m.m[2][c] +
                 double(v[3]) * m.m[3][c];
    }
}

bool IsFinite(const Vector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Crout's LU decomposition with implicit row scaling and partial pivoting, then forward and back substitution for
// each unit column. False when m is singular (a zero row or a zero pivot) or the inverse is not finite.
bool InvertMatrix4d(const double m[4][4], double inv[4][4]) {
    double a[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[i][j];
        }
    }
    // Each row's pivot candidate is weighed by the row's largest element, so the choice does not depend on how the
    // rows are scaled.
    double scale[4];
    for (int i = 0; i < 4; ++i) {
        double big = 0.0;
        for (int j = 0; j < 4; ++j) {
            big = std::fmax(big, std::fabs(a[i][j]));
        }
        if (big == 0.0) {
            return false;
        }
        scale[i] = 1.0 / big;
    }
    int perm[4];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < j; ++i) {
            double s = a[i][j];
            for (int k = 0; k < i; ++k) {
                s -= a[i][k] * a[k][j];
            }
            a[i][j] = s;
        }
        double big = 0.0;
        int pivot = j;
        for (int i = j; i < 4; ++i) {
            double s = a[i][j];
            for (int k = 0; k < j; ++k) {
                s -= a[i][k] * a[k][j];
            }
            a[i][j] = s;
            const double weighed = scale[i] * std::fabs(s);
            if (weighed > big) {
                big = weighed;
                pivot = i;
            }
        }
        if (pivot != j) {
            for (int k = 0; k < 4; ++k) {
                const double t = a[pivot][k];
                a[pivot][k] = a[j][k];
                a[j][k] = t;
            }
            scale[pivot] = scale[j];
        }
        perm[j] = pivot;
        if (a[j][j] == 0.0) {
            return false;
        }
        for (int i = j + 1; i < 4; ++i) {
            a[i][j] /= a[j][j];
        }
    }
    for (int col = 0; col < 4; ++col) {
        double b[4] = {0.0, 0.0, 0.0, 0.0};
        b[col] = 1.0;
        for (int i = 0; i < 4; ++i) {
            const double t = b[perm[i]];
            b[perm[i]] = b[i];
            b[i] = t;
        }
        for (int i = 1; i < 4; ++i) {
            for (int k = 0; k < i; ++k) {
                b[i] -= a[i][k] * b[k];
            }
        }
        for (int i = 3; i >= 0; --i) {
            for (int k = i + 1; k < 4; ++k) {
                b[i] -= a[i][k] * b[k];
            }
            b[i] /= a[i][i];
        }
        for (int i = 0; i < 4; ++i) {
            if (!std::isfinite(b[i])) {
                return false;
            }
            inv[i][col] = b[i];
        }
    }
    return true;
}

}  // namespace

matrix4_t IdentityMatrix4() {
    matrix4_t m{};
    for (int i = 0; i < 4; ++i) {
        m.m[i][i] = 1.0f;
    }
    return m;
}

matrix4_t MultiplyMatrix4(const matrix4_t& a, const matrix4_t& b) {
    matrix4_t r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) {
                s += double(a.m[i][k]) * b.m[k][j];
            }
            r.m[i][j] = float(s);
        }
    }
    return r;
}

bool InvertMatrix4(const matrix4_t& m, matrix4_t& out) {
    double a[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m.m[i][j];
        }
    }
    double inv[4][4];
    if (!InvertMatrix4d(a, inv)) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out.m[i][j] = float(inv[i][j]);
        }
    }
    return true;
}

bool ScreenToGround(const matrix4_t& view, const matrix4_t& projection, const Vector& eye,
                    const ViewportRect& viewport, float x, float y, Vector* out) {
    if (out == nullptr || viewport.width == 0 || viewport.height == 0) {
        return false;
    }
    // Worked in double throughout: the near point lies one near-plane distance from the eye, so the float rounding of
    // its coordinates would tilt the ray visibly over the thousands of units to the ground.
    double viewProjection[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) {
                s += double(view.m[i][k]) * projection.m[k][j];
            }
            viewProjection[i][j] = s;
        }
    }
    double inverse[4][4];
    if (!InvertMatrix4d(viewProjection, inverse)) {
        return false;
    }
    const double ndc[4] = {2.0 * (double(x) - viewport.x) / viewport.width - 1.0,
                           1.0 - 2.0 * (double(y) - viewport.y) / viewport.height, 0.0, 1.0};
    double nearPoint[4];
    for (int c = 0; c < 4; ++c) {
        nearPoint[c] = ndc[0] * inverse[0][c] + ndc[1] * inverse[1][c] + ndc[2] * inverse[2][c] + inverse[3][c];
    }
    if (nearPoint[3] != 0.0) {
        for (int c = 0; c < 3; ++c) {
            nearPoint[c] /= nearPoint[3];
        }
    }
    double d[3] = {nearPoint[0] - eye.x, nearPoint[1] - eye.y, nearPoint[2] - eye.z};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length == 0.0) {
        return false;
    }
    // far = near + 8192 × d; with the plane normal (0, 0, 1) and distance 0, t = −(n · near) / (n · (far − near)),
    // not clamped, so the hit may lie behind the camera.
    double segment[3];
    for (int c = 0; c < 3; ++c) {
        segment[c] = kRayLength * d[c] / length;
    }
    if (segment[2] == 0.0) {
        return false;
    }
    const double t = -nearPoint[2] / segment[2];
    const Vector hit(float(nearPoint[0] + t * segment[0]), float(nearPoint[1] + t * segment[1]), 0.0f);
    if (!IsFinite(hit)) {
        return false;
    }
    // The point lies on the plane by construction: its z is 0, not the rounding left of near.z + t × segment.z.
    *out = hit;
    return true;
}

float* WorldToScreen(const matrix4_t& view, const matrix4_t& projection, const ViewportRect& viewport,
                     const Vector& world, float* out) {
    const float p[4] = {world.x, world.y, world.z, 1.0f};
    double v[4];
    TransformRow(p, view, v);
    const float vf[4] = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
    double clip[4];
    TransformRow(vf, projection, clip);
    if (clip[3] != 0.0) {
        clip[0] /= clip[3];
        clip[1] /= clip[3];
    }
    out[0] = float(viewport.x + (clip[0] + 1.0) * viewport.width * 0.5);
    out[1] = float(viewport.y + (1.0 - clip[1]) * viewport.height * 0.5);
    return out;
}
