// The D3DX subset against GLM's right-handed, zero-to-one forms. A GLM matrix is column-major for column vectors; the
// transpose for row vectors stored row-major has the same sixteen floats in the same order, so the arrays compare
// directly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "d3d9layer/d3dx9.h"

namespace {

// Checks the matrix, vector, plane and stack helpers by computing each result twice, once with
// D3DX and once with GLM, and comparing element by element. D3DX matrices go to GLM through Glm,
// and results meet in ExpectNear, which allows 1e-6 per element. Because vectors are rows on one
// side and columns on the other, a product has its factors swapped when it crosses over. Where GLM
// has no direct counterpart, the tests check a property instead, such as a point staying on its
// moved plane.
void ExpectNear(const D3DXMATRIX& m, const glm::mat4& g, const char* what) {
    const float* expected = glm::value_ptr(g);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(m.m[i / 4][i % 4], expected[i], 1e-6) << what << " element " << i;
    }
}

TEST(D3DXTest, MatchesGlm) {
    struct Case {
        const char* what;
        // A std::function rather than a function pointer, because some cases capture the locals
        // above.
        std::function<void(D3DXMATRIX*)> ours;
        glm::mat4 reference;
    };
    const D3DXVECTOR3 eye(1.0f, 2.0f, 3.0f), at(-0.5f, 0.25f, -4.0f), up(0.0f, 1.0f, 0.0f);
    const D3DXVECTOR3 axis(1.0f, -2.0f, 0.5f), zAxis(0.0f, 0.0f, 1.0f);
    const float fovX = 90.0f, aspect = 4.0f / 3.0f, zn = 1.0f, zf = 100.0f;
    // The width of the near plane for a horizontal angle: tan(90° / 2) = 1 gives w = 2, and the
    // height w / aspect is then 1.5. GLM wants the vertical angle, so its case converts the same
    // field of view with atan.
    const float w = 2.0f * zn * std::tan(fovX * 3.14159265f / 360.0f);
    const Case cases[] = {
        {"ortho", [](D3DXMATRIX* m) { D3DXMatrixOrthoOffCenterRH(m, -320, 320, -240, 240, 1, 1000); },
         glm::orthoRH_ZO(-320.0f, 320.0f, -240.0f, 240.0f, 1.0f, 1000.0f)},
        {"ortho off centre", [](D3DXMATRIX* m) { D3DXMatrixOrthoOffCenterRH(m, 0, 640, 480, 0, -1, 1); },
         glm::orthoRH_ZO(0.0f, 640.0f, 480.0f, 0.0f, -1.0f, 1.0f)},
        {"perspective", [](D3DXMATRIX* m) { D3DXMatrixPerspectiveRH(m, 2, 2, 1, 100); },
         glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 1.0f, 100.0f)},
        {"perspective from a horizontal field of view",
         [&](D3DXMATRIX* m) { D3DXMatrixPerspectiveRH(m, w, w / aspect, zn, zf); },
         glm::perspectiveRH_ZO(2.0f * std::atan(std::tan(glm::radians(fovX) / 2.0f) / aspect), aspect, zn, zf)},
        {"look-at", [&](D3DXMATRIX* m) { D3DXMatrixLookAtRH(m, &eye, &at, &up); },
         glm::lookAtRH(glm::vec3(1, 2, 3), glm::vec3(-0.5f, 0.25f, -4.0f), glm::vec3(0, 1, 0))},
        {"rotation about an axis", [&](D3DXMATRIX* m) { D3DXMatrixRotationAxis(m, &axis, 0.7f); },
         glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(1.0f, -2.0f, 0.5f))},
        {"rotation about z", [&](D3DXMATRIX* m) { D3DXMatrixRotationAxis(m, &zAxis, -2.0f); },
         glm::rotate(glm::mat4(1.0f), -2.0f, glm::vec3(0, 0, 1))},
        {"translation", [](D3DXMATRIX* m) { D3DXMatrixTranslation(m, 3, -4, 5); },
         glm::translate(glm::mat4(1.0f), glm::vec3(3, -4, 5))},
        {"scaling", [](D3DXMATRIX* m) { D3DXMatrixScaling(m, 2, 3, 0.5f); },
         glm::scale(glm::mat4(1.0f), glm::vec3(2, 3, 0.5f))},
    };
    for (const Case& c : cases) {
        D3DXMATRIX m;
        c.ours(&m);
        ExpectNear(m, c.reference, c.what);
    }
}

// Copies the sixteen floats without a transpose; the two layouts already agree.
glm::mat4 Glm(const D3DXMATRIX& m) {
    return glm::make_mat4(&m.m[0][0]);
}

TEST(D3DXTest, ProductsInverseAndTransforms) {
    D3DXMATRIX a, b, r, p;
    const D3DXVECTOR3 axis(0.3f, 0.4f, -1.0f);
    D3DXMatrixRotationAxis(&a, &axis, 1.1f);
    // The fourth row holds the translation for row vectors. With it, a is a rotation plus a move,
    // so the transforms below depend on w being 1.
    a.m[3][0] = 2, a.m[3][1] = -1, a.m[3][2] = 0.5f;
    D3DXMatrixPerspectiveRH(&b, 1.5f, 1.0f, 0.5f, 50.0f);
    // Row vectors: a × b applies a first, which is b * a for GLM's column vectors.
    ExpectNear(*D3DXMatrixMultiply(&r, &a, &b), Glm(b) * Glm(a), "multiply");
    ExpectNear(a * b, Glm(b) * Glm(a), "operator*");
    float det = 0;
    ASSERT_NE(D3DXMatrixInverse(&r, &det, &a), nullptr);
    EXPECT_NEAR(det, glm::determinant(Glm(a)), 1e-6);
    ExpectNear(r, glm::inverse(Glm(a)), "inverse");
    ExpectNear(*D3DXMatrixTranspose(&p, &a), glm::transpose(Glm(a)), "transpose");
    D3DXMATRIX singular{};
    // r is given a known value first, so the check after the failed inversion can tell whether it
    // was written to.
    r = a;
    EXPECT_EQ(D3DXMatrixInverse(&r, nullptr, &singular), nullptr);
    ExpectNear(r, Glm(a), "unchanged on failure");

    const D3DXVECTOR4 v{1, 2, 3, 1};
    D3DXVECTOR4 out;
    D3DXVec4Transform(&out, &v, &a);
    const glm::vec4 g = Glm(a) * glm::vec4(1, 2, 3, 1);
    EXPECT_NEAR(out.x, g.x, 1e-6);
    EXPECT_NEAR(out.y, g.y, 1e-6);
    EXPECT_NEAR(out.z, g.z, 1e-6);
    EXPECT_NEAR(out.w, g.w, 1e-6);

    // A plane moves with a point transform through the inverse transpose: points on it stay on it.
    D3DXPLANE plane{0, 0, 2, -4}, unit, moved;  // z = 2
    // The normal has length 2, so every coefficient is halved: (0, 0, 2, -4) becomes (0, 0, 1,
    // -2).
    D3DXPlaneNormalize(&unit, &plane);
    EXPECT_FLOAT_EQ(unit.c, 1.0f);
    EXPECT_FLOAT_EQ(unit.d, -2.0f);
    D3DXMATRIX inverse, inverseTranspose;
    D3DXMatrixInverse(&inverse, nullptr, &a);
    D3DXMatrixTranspose(&inverseTranspose, &inverse);
    // The plane needs the inverse transpose, while the point below is moved by a itself; both
    // describe the same movement.
    D3DXPlaneTransform(&moved, &unit, &inverseTranspose);
    const D3DXVECTOR4 onPlane{5, -7, 2, 1};
    D3DXVECTOR4 q;
    D3DXVec4Transform(&q, &onPlane, &a);
    // The point has z = 2, so the plane equation was zero before the move and has to be zero after
    // it.
    EXPECT_NEAR(moved.a * q.x + moved.b * q.y + moved.c * q.z + moved.d * q.w, 0.0f, 1e-5);
    const D3DXPLANE flat{0, 0, 0, 3};
    // With a zero normal there is no length to divide by, and d is expected to become 0 instead of
    // staying 3.
    D3DXPlaneNormalize(&unit, &flat);
    EXPECT_EQ(unit.d, 0.0f);

    D3DXVECTOR3 n(3, 0, 4), zero(0, 0, 0);
    // Source and destination are the same vector, so the length has to be taken before a component
    // is overwritten. Here it is 5: 3 / 5 and 4 / 5.
    D3DXVec3Normalize(&n, &n);
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    D3DXVec3Normalize(&zero, &zero);
    EXPECT_EQ(zero.x, 0.0f);
}

TEST(D3DXTest, MatrixStackMultipliesOnTheRightOrLocally) {
    ID3DXMatrixStack* stack = nullptr;
    // A nonzero flags argument is refused.
    ASSERT_EQ(D3DXCreateMatrixStack(1, &stack), D3DERR_INVALIDCALL);
    ASSERT_EQ(D3DXCreateMatrixStack(0, &stack), S_OK);
    glm::mat4 identity(1.0f);
    ExpectNear(*stack->GetTop(), identity, "initial");
    // The bottom entry cannot be popped.
    EXPECT_EQ(stack->Pop(), D3DERR_INVALIDCALL);

    D3DXMATRIX t, s, r;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixScaling(&s, 2, 2, 2);
    const D3DXVECTOR3 axis(0, 1, 0);
    D3DXMatrixRotationAxis(&r, &axis, 0.5f);
    ASSERT_EQ(stack->LoadMatrix(&t), S_OK);
    // Push duplicates the top, so the products below change the copy and Pop brings t back.
    ASSERT_EQ(stack->Push(), S_OK);
    ASSERT_EQ(stack->MultMatrix(&s), S_OK);  // top = t × s
    ExpectNear(*stack->GetTop(), Glm(t * s), "MultMatrix");
    ASSERT_EQ(stack->MultMatrixLocal(&r), S_OK);  // top = r × t × s
    ExpectNear(*stack->GetTop(), Glm(r * t * s), "MultMatrixLocal");
    ASSERT_EQ(stack->Pop(), S_OK);
    ExpectNear(*stack->GetTop(), Glm(t), "Pop");

    ASSERT_EQ(stack->LoadIdentity(), S_OK);
    ASSERT_EQ(stack->TranslateLocal(1, 2, 3), S_OK);
    ASSERT_EQ(stack->ScaleLocal(2, 2, 2), S_OK);
    ASSERT_EQ(stack->RotateAxisLocal(&axis, 0.5f), S_OK);
    // Each local call puts its matrix on the left, so the last call ends up first in the product:
    // t, then s × t, then r × s × t.
    ExpectNear(*stack->GetTop(), Glm(r * s * t), "local forms");
    ASSERT_EQ(stack->LoadIdentity(), S_OK);
    ASSERT_EQ(stack->Translate(1, 2, 3), S_OK);
    ASSERT_EQ(stack->Scale(2, 2, 2), S_OK);
    ASSERT_EQ(stack->RotateAxis(&axis, 0.5f), S_OK);
    // The same calls without Local multiply on the right and give the opposite order.
    ExpectNear(*stack->GetTop(), Glm(t * s * r), "right forms");
    // Many pushes without a matching Pop: the stack has to grow, and its release still has to drop
    // the last reference.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(stack->Push(), S_OK);
    }
    EXPECT_EQ(stack->Release(), 0u);
}

}  // namespace
