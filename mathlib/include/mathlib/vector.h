// The value types of the math library and their plain arithmetic: Vector, QAngle, RadianAngles, PlanarVector.
//
// Conventions: at zero angles forward is +x, left +y, up +z (right is -y). QAngle holds degrees (pitch, yaw, roll);
// RadianAngles holds radians as rotations about x, y and z (roll, pitch, yaw). All operations are thread-safe on
// distinct values. Operations that go through the processor-chosen routines are declared in mathlib/mathlib.h.
#pragma once

#include <cstdint>

// A point or direction.
struct Vector {
    float x, y, z;

    Vector() = default;  // components left unset, as for a plain float
    constexpr Vector(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    void Set(float ax, float ay, float az) {
        x = ax;
        y = ay;
        z = az;
    }
    Vector& SetZero() {
        x = y = z = 0.0f;
        return *this;
    }
    // Component 0, 1, 2 = x, y, z; i must be 0 to 2.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    float* Data() { return &x; }
    const float* Data() const { return &x; }

    Vector& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // Multiplies by 1 / s, taken once (s = 0 gives infinities or NaN, as a division would).
    Vector& operator/=(float s) {
        const float r = 1.0f / s;
        return *this *= r;
    }
    Vector operator*(float s) const { return Vector(x * s, y * s, z * s); }
    Vector operator-() const { return Vector(-x, -y, -z); }

    float DotWith(const Vector& b) const { return x * b.x + y * b.y + z * b.z; }
    // The length through MathFunctionTable::Sqrt.
    float Magnitude() const;
    // this = a + b × s.
    void SetMultiplyAdd(const Vector& a, const Vector& b, float s) {
        x = a.x + b.x * s;
        y = a.y + b.y * s;
        z = a.z + b.z * s;
    }
};

// Euler angles in degrees: x = pitch, y = yaw, z = roll.
struct QAngle {
    float x, y, z;

    QAngle() = default;
    constexpr QAngle(float pitch, float yaw, float roll) : x(pitch), y(yaw), z(roll) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    float* Data() { return &x; }
    const float* Data() const { return &x; }
};

// Euler angles in radians: x = roll, y = pitch, z = yaw (the rotations about the x, y and z axes).
struct RadianAngles {
    float x, y, z;

    RadianAngles() = default;
    constexpr RadianAngles(float roll, float pitch, float yaw) : x(roll), y(pitch), z(yaw) {}

    float* Data() { return &x; }
    const float* Data() const { return &x; }
};

// A 2-D point or direction.
struct PlanarVector {
    float x, y;

    PlanarVector() = default;
    constexpr PlanarVector(float ax, float ay) : x(ax), y(ay) {}

    float* Data() { return &x; }
    const float* Data() const { return &x; }

    // this = a + b × s.
    void SetMultiplyAdd(const PlanarVector& a, const PlanarVector& b, float s) {
        x = a.x + b.x * s;
        y = a.y + b.y * s;
    }
    float DotWith(const PlanarVector& b) const { return x * b.x + y * b.y; }
    // The length through MathFunctionTable::Sqrt.
    float Magnitude() const;
    // The difference this − b.
    PlanarVector operator-(const PlanarVector& b) const { return PlanarVector(x - b.x, y - b.y); }
};

inline void CopyVector(const Vector& src, Vector& dst) {
    dst = src;
}
inline void ScaleVector(const Vector& in, float s, Vector& out) {
    out = in * s;
}
inline float DotProduct(const Vector& a, const Vector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float AbsDotProduct(const Vector& a, const Vector& b);
// out = a × b; out may be a or b.
inline void CrossProduct(const Vector& a, const Vector& b, Vector& out) {
    const Vector r(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    out = r;
}
// out = start + s × direction; out may be start or direction.
inline void VectorMultiplyAdd(const Vector& start, float s, const Vector& direction, Vector& out) {
    out = Vector(start.x + s * direction.x, start.y + s * direction.y, start.z + s * direction.z);
}
// True when all three components are exactly equal.
inline bool VectorsAreEqual(const Vector& a, const Vector& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
// Bit 0 when x < 0, bit 1 when y < 0, bit 2 when z < 0.
inline int NormalSignBits(const Vector& n) {
    return (n.x < 0 ? 1 : 0) | (n.y < 0 ? 2 : 0) | (n.z < 0 ? 4 : 0);
}

inline void PlanarSubtract(const PlanarVector& a, const PlanarVector& b, PlanarVector& out) {
    out = a - b;
}
inline float PlanarDotProduct(const PlanarVector& a, const PlanarVector& b) {
    return a.x * b.x + a.y * b.y;
}
