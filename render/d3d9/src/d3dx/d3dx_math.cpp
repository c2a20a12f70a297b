// The D3DX matrix, plane and vector helpers: row vectors, right-handed, depth in [0, 1].
#include <cmath>
#include <cstring>

#include "d3d9layer/d3dx9.h"

namespace {

// Builds and combines 4x4 matrices, planes and vectors for row vectors, so the left factor of a
// product applies first and translation sits in row 3. The builders start from an identity or zero
// matrix and fill in the elements that differ. Functions that read a matrix, plane or vector
// finish the result in a temporary before storing it, so out may be the input itself. They return
// out, which lets calls nest, but the inverse returns nullptr when there is none.
D3DXMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
        }
    }
    return r;
}

D3DXVECTOR3 Sub(const D3DVECTOR& a, const D3DVECTOR& b) {
    return D3DXVECTOR3(a.x - b.x, a.y - b.y, a.z - b.z);
}
// The order of the arguments sets the sign: x cross y gives +z, y cross x gives -z.
D3DXVECTOR3 Cross(const D3DVECTOR& a, const D3DVECTOR& b) {
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float Dot(const D3DVECTOR& a, const D3DVECTOR& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

D3DXMATRIX::D3DXMATRIX(const float* values) {
    // Reads 16 floats, row by row.
    std::memcpy(m, values, sizeof(m));
}

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& other) const {
    return Multiply(*this, other);
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    std::memset(out->m, 0, sizeof(out->m));
    out->m[0][0] = out->m[1][1] = out->m[2][2] = out->m[3][3] = 1.0f;
    return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    *out = Multiply(*a, *b);
    return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    // Writing straight into out would overwrite elements still to be read when out is m.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m->m[j][i];
        }
    }
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
    // Cofactor expansion in double, so nearly singular matrices keep their precision.
    double a[16], inv[16];
    for (int i = 0; i < 16; ++i) {
        // Flat index i is row i / 4, column i % 4, so a[6] is m[1][2].
        a[i] = m->m[i / 4][i % 4];
    }
    // inv becomes the adjugate: each entry is the signed 3x3 determinant left after removing the
    // row and column of the mirrored position. inv[1], for example, leaves out row 1 and column 0.
    // The signs alternate like a chessboard.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] -
              a[8] * a[2] * a[5];
    // Expands along row 0, whose cofactors are already in column 0 of inv.
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (determinant) {
        *determinant = float(det);
    }
    // The determinant has been stored by now, but out is left untouched.
    if (det == 0.0 || !std::isfinite(det)) {
        return nullptr;
    }
    for (int i = 0; i < 16; ++i) {
        // For a scaling by 2 on x, y and z, det is 8 and inv[0] is 4, which gives 0.5.
        out->m[i / 4][i % 4] = float(inv[i] / det);
    }
    return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
    D3DXMatrixIdentity(out);
    // A row vector (x, y, z, 1) picks up row 3 in full, while a direction with w = 0 ignores it.
    out->m[3][0] = x, out->m[3][1] = y, out->m[3][2] = z;
    return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z) {
    D3DXMatrixIdentity(out);
    out->m[0][0] = x, out->m[1][1] = y, out->m[2][2] = z;
    return out;
}

D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
    D3DXVECTOR3 n;
    // The axis may have any nonzero length; the caller's vector is not changed.
    D3DXVec3Normalize(&n, axis);
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    D3DXMatrixIdentity(out);
    // Row-vector form of the right-handed rotation (the transpose of the column-vector matrix).
    out->m[0][0] = t * n.x * n.x + c;
    // A quarter turn about +z has c = 0, s = 1 and t = 1, so row 0 becomes (0, 1, 0): the x axis
    // turns onto the y axis.
    out->m[0][1] = t * n.x * n.y + s * n.z;
    out->m[0][2] = t * n.x * n.z - s * n.y;
    out->m[1][0] = t * n.x * n.y - s * n.z;
    out->m[1][1] = t * n.y * n.y + c;
    out->m[1][2] = t * n.y * n.z + s * n.x;
    out->m[2][0] = t * n.x * n.z + s * n.y;
    out->m[2][1] = t * n.y * n.z - s * n.x;
    out->m[2][2] = t * n.z * n.z + c;
    return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
    D3DXMatrixIdentity(out);
    // Maps l..r to -1..1, so l and r must differ, as must b and t, and zn and zf. With l = 0 and r
    // = 800 the scale is 0.0025 and the offset -1, so x = 800 lands on 1.
    out->m[0][0] = 2.0f / (r - l);
    out->m[1][1] = 2.0f / (t - b);
    // The view looks down -z: z = -zn gives depth 0 and z = -zf gives 1.
    out->m[2][2] = 1.0f / (zn - zf);
    out->m[3][0] = (l + r) / (l - r);
    out->m[3][1] = (t + b) / (b - t);
    out->m[3][2] = zn / (zn - zf);
    return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveRH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
    std::memset(out->m, 0, sizeof(out->m));
    // w and h are the size of the view volume at the near plane, so x = w / 2 there lands on 1
    // after the divide.
    out->m[0][0] = 2.0f * zn / w;
    out->m[1][1] = 2.0f * zn / h;
    out->m[2][2] = zf / (zn - zf);
    // Makes the output w equal to -z, the distance in front of the eye that the later divide uses.
    out->m[2][3] = -1.0f;
    // With zn = 1 and zf = 101 both depth terms are -1.01. At z = -1 the result is 0; at z = -101
    // it is 101, which divided by w = 101 gives 1.
    out->m[3][2] = zn * zf / (zn - zf);
    return out;
}

D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
    D3DXVECTOR3 z = Sub(*eye, *at), x, y;
    // z points from the target back to the eye, because a right-handed view looks along -z.
    D3DXVec3Normalize(&z, &z);
    // up need not be perpendicular to the view, since y is rebuilt below, but it must not be
    // parallel to it or the cross product is zero.
    x = Cross(*up, z);
    D3DXVec3Normalize(&x, &x);
    // z and x are perpendicular unit vectors, so y has unit length already.
    y = Cross(z, x);
    D3DXMatrixIdentity(out);
    out->m[0][0] = x.x, out->m[0][1] = y.x, out->m[0][2] = z.x;
    out->m[1][0] = x.y, out->m[1][1] = y.y, out->m[1][2] = z.y;
    out->m[2][0] = x.z, out->m[2][1] = y.z, out->m[2][2] = z.z;
    // Moves the eye to the origin. An eye at (0, 0, 5) looking at the origin gives -5 here, so the
    // target ends up at z = -5.
    out->m[3][0] = -Dot(x, *eye), out->m[3][1] = -Dot(y, *eye), out->m[3][2] = -Dot(z, *eye);
    return out;
}

D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* plane) {
    const float length = std::sqrt(plane->a * plane->a + plane->b * plane->b + plane->c * plane->c);
    // d is scaled with the normal, so the plane stays where it is: (0, 2, 0, 4) becomes (0, 1, 0,
    // 2). A zero normal gives all zeros instead of a division by zero.
    const float k = length > 0.0f ? 1.0f / length : 0.0f;
    *out = D3DXPLANE{plane->a * k, plane->b * k, plane->c * k, plane->d * k};
    return out;
}

D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* plane, const D3DXMATRIX* m) {
    const D3DXVECTOR4 v{plane->a, plane->b, plane->c, plane->d};
    D3DXVECTOR4 r;
    // The plane is multiplied as a plain 4-vector. To move a plane along with points, the caller
    // passes the inverse transpose of the points' matrix.
    D3DXVec4Transform(&r, &v, m);
    *out = D3DXPLANE{r.x, r.y, r.z, r.w};
    return out;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
    const float in[4] = {v->x, v->y, v->z, v->w};
    float r[4];
    for (int j = 0; j < 4; ++j) {
        r[j] = in[0] * m->m[0][j] + in[1] * m->m[1][j] + in[2] * m->m[2][j] + in[3] * m->m[3][j];
    }
    *out = D3DXVECTOR4{r[0], r[1], r[2], r[3]};
    return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    const float length = std::sqrt(Dot(*v, *v));
    // A zero vector stays zero instead of turning into NaN.
    const float k = length > 0.0f ? 1.0f / length : 0.0f;
    *out = D3DXVECTOR3(v->x * k, v->y * k, v->z * k);
    return out;
}
