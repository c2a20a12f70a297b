// CCamera: the renderer's orbit camera. The game places it by a look-at point, a distance, a head (elevation) and a
// rotate (azimuth) angle, or directly by eye, look-at and up vectors; building the view or projection loads the matrix
// into the material system's matrix stack (view: mode 0, projection: mode 1) and keeps a copy, which the studio
// engine's screen and world conversions read. Matrices are 4 × 4 floats in row-vector form (models/viewmath.h).
// Without a material system the camera keeps the matrices it computed itself.
//
// A plain value object owned by the game; used from the rendering thread.
#pragma once

#include "mathlib/vector.h"
#include "models/mirrolan_api.h"
#include "models/viewmath.h"

class MIRROLAN_API CCamera {
public:
    // Distance 800, head 38°, rotate −90°, look-at (0, 0, 0), up (0, 0, 1); builds the view, then the projection
    // with a field of view of 60°, aspect 1, near 1, far 10000.
    CCamera();
    CCamera(const CCamera& other) = default;
    CCamera& operator=(const CCamera& other) = default;

    // Stores the three vectors and builds the right-handed look-at view matrix from them. When eye − lookAt is
    // parallel to up, up (0, 1, 0) is used for the matrix instead (the stored up vector is kept).
    void SetViewParams(Vector& eye, Vector& lookAt, Vector& up);
    // eye = look-at + (cos h cos r, cos h sin r, sin h) × distance (h head, r rotate angle), then SetViewParams.
    void BuildViewMatrixa();
    // Stores the four values (field of view horizontal, in degrees) and builds the projection.
    void SetProjParams(float fov, float aspect, float zNear, float zFar);
    // The perspective projection for a horizontal field of view.
    void BuildProjMatrixa();

    // Setters that only store (no rebuild).
    void SetEyePt(Vector v) { m_Eye = v; }
    void SetLookatPt(Vector v) { m_LookAt = v; }
    void SetCameraDist(float d) { m_fDistance = d; }
    void SetCameraHeadAngle(float a) { m_fHeadAngle = a; }
    void SetCameraRotateAngle(float a) { m_fRotateAngle = a; }
    void SetFOV(float fov) { m_fFOV = fov; }
    // Setters that only add.
    void CameraDist(float d) { m_fDistance += d; }
    void CameraHeadAngle(float d) { m_fHeadAngle += d; }
    void CameraRotateAngle(float d) { m_fRotateAngle += d; }
    void FOV(float d) { m_fFOV += d; }

    Vector GetEyePt() const { return m_Eye; }
    Vector GetLookatPt() const { return m_LookAt; }
    Vector GetUpVec() const { return m_Up; }
    Vector GetViewDir() const { return m_ViewDir; }
    Vector GetCross() const { return m_Cross; }
    float GetFOV() const { return m_fFOV; }
    float GetAspect() const { return m_fAspect; }
    float GetNearPlane() const { return m_fNear; }
    float GetFarPlane() const { return m_fFar; }
    float GetDist() const { return m_fDistance; }
    float GetHeadAngle() const { return m_fHeadAngle; }
    float GetRotateAngle() const { return m_fRotateAngle; }
    matrix4_t GetViewMatrix() const { return m_View; }
    matrix4_t GetBillboardMatrix() const { return m_Billboard; }
    matrix4_t GetProjMatrix() const { return m_Projection; }

private:
    Vector m_Eye{0, 0, 0};
    Vector m_LookAt{0, 0, 0};
    Vector m_Up{0, 0, 1};
    Vector m_ViewDir{0, 0, 0};  // kept and copied; nothing computes it
    Vector m_Cross{0, 0, 0};    // kept and copied; nothing computes it
    matrix4_t m_View{};
    matrix4_t m_Billboard{};    // kept and copied; nothing computes it
    float m_fFOV = 60.0f;
    float m_fAspect = 1.0f;
    float m_fNear = 1.0f;
    float m_fFar = 10000.0f;
    matrix4_t m_Projection{};
    float m_fDistance = 800.0f;
    float m_fHeadAngle = 38.0f;
    float m_fRotateAngle = -90.0f;
};

// The right-handed look-at matrix in row-vector form: z = n(eye − at), x = n(up × z), y = z × x.
MIRROLAN_API matrix4_t LookAtRH(const Vector& eye, const Vector& at, const Vector& up);
// The right-handed perspective projection for a horizontal field of view in degrees: w = 2 × near × tan(fov / 2),
// h = w / aspect.
MIRROLAN_API matrix4_t PerspectiveXRH(double fovX, double aspect, double zNear, double zFar);
