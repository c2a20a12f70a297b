// Cloth strips (capes, ribbons) hanging from a row of a model's attachments: a ClothAttachment per strip owns a
// ClothSolver, a mass-spring grid whose top row is pinned to the attachments and whose other rows fall under gravity,
// damped by drag and held by springs between horizontal and vertical neighbours. Each update simulates the same
// interval (0.39999998 time units in explicit Euler steps of at most 0.01) whatever the frame rate; particles collide
// with nothing. The grid is drawn as textured quads.
//
// The particle of column c, row r is c + r × columns. Steps allocate nothing. Not thread-safe (rendering thread).
#pragma once

#include "engine/utlvector.h"
#include "mathlib/vector.h"

class IMaterial;
class IMaterialSystem;
class CMeshBuilder;

struct ClothParticle {
    Vector position;
    Vector velocity;
    Vector force;
    float inverseMass;  // 0: pinned
};

struct ClothSpring {
    int i;
    int j;
    float restLength;  // |p_i − p_j| at creation
    float ks;
    float kd;
    int kind;  // 1
};

class ClothSolver {
public:
    // A grid of columns × rows hanging from the given top-row positions (one per column): row r starts
    // r × spacing below its column's position; the top row is pinned, the others have inverse mass 2. Springs
    // between horizontal neighbours row by row, then between vertical neighbours column by column.
    ClothSolver(int columns, int rows, float spacing, const Vector* topRow);
    virtual ~ClothSolver();
    ClothSolver(const ClothSolver&) = delete;
    ClothSolver& operator=(const ClothSolver&) = delete;

    // One explicit Euler step of dt into the next buffer, which then becomes the current one. A spring whose ends
    // coincide (length below 1e-6) has no direction and adds no force.
    void Step(float dt);
    // Moves the top-row particle of each column to its position (one per column).
    void PinTopRow(const Vector* topRow);

    ClothParticle* Particles() { return m_pCurrent; }
    const ClothParticle* Particles() const { return m_pCurrent; }
    int ParticleCount() const { return m_nParticles; }
    int Columns() const { return m_nColumns; }
    int Rows() const { return m_nRows; }
    const CUtlVector<ClothSpring>& Springs() const { return m_Springs; }

    static constexpr float kSpringConstant = 5.6f;  // ks and kd, set before every use
    static constexpr float kDrag = 0.4f;
    static constexpr float kInverseMass = 2.0f;

private:
    int m_nParticles = 0;
    ClothParticle* m_pBuffers[3] = {nullptr, nullptr, nullptr};
    ClothParticle* m_pCurrent = nullptr;
    ClothParticle* m_pNext = nullptr;
    int m_bGravity = 1;
    int m_bDrag = 1;
    Vector m_Gravity{0.0f, 0.0f, -8.0f};
    int m_nColumns = 0;
    int m_nRows = 0;
    float m_flDrag = kDrag;
    CUtlVector<ClothSpring> m_Springs{1};  // grows one record at a time
};

// The simulated interval of one update: end = 0.39999998 (float bits 0x3ECCCCCC); from a clock of 0, while the clock
// is below the end: step(min(end − clock, 0.01)), clock += dt in single precision. That is 40 steps of 0.01 and a
// 41st of the rounding remainder. Every update starts from 0, so the step count never drifts and the loop always
// ends. Returns the number of steps; *endClock (when given) receives the clock after the last.
template <typename StepFn>
int ForEachClothStep(StepFn&& step, float* endClock = nullptr) {
    constexpr float kEnd = 0.39999998f;
    constexpr float kMaxStep = 0.01f;
    float clock = 0.0f;
    int steps = 0;
    while (clock < kEnd) {
        const float remaining = kEnd - clock;
        const float dt = remaining < kMaxStep ? remaining : kMaxStep;
        step(dt);
        clock = float(clock + dt);
        ++steps;
    }
    if (endClock != nullptr) *endClock = clock;
    return steps;
}

class ClothAttachment {
public:
    static constexpr int kMaxColumns = 10;

    // A strip of columns (at most 10) × rows at the given row spacing, hanging from the 1-based attachment indices
    // (one per column), drawn with material. No solver yet.
    ClothAttachment(int columns, int rows, float spacing, const int* attachments, IMaterial* material);
    ~ClothAttachment();
    ClothAttachment(const ClothAttachment&) = delete;
    ClothAttachment& operator=(const ClothAttachment&) = delete;

    // With the world positions of the strip's attachments (one per column): makes the solver on the first call
    // (taking a reference on the material; nothing happens without a material), pins the top row to them and
    // simulates one update's interval. Returns the steps run.
    int Update(const Vector* columnPositions);
    // Writes one quad per grid cell of the current positions into builder, at most maxQuads; returns the quads
    // written. Texture coordinates (c / (columns − 1), r / (rows − 1)) at the corner of column c, row r.
    int Draw(CMeshBuilder& builder, int maxQuads) const;
    // Deletes the solver and gives back the material reference.
    void Release();

    int IsCreated() const { return m_bCreated; }
    int Columns() const { return m_nColumns; }
    int Rows() const { return m_nRows; }
    float Spacing() const { return m_flSpacing; }
    int Attachment(int column) const { return m_Attachments[column]; }
    ClothSolver* Solver() const { return m_pSolver; }
    IMaterial* Material() const { return m_pMaterial; }

private:
    int m_bCreated = 0;
    int m_Attachments[kMaxColumns] = {};
    int m_nColumns = 0;
    int m_nRows = 0;
    float m_flSpacing = 0.0f;
    ClothSolver* m_pSolver = nullptr;
    IMaterial* m_pMaterial = nullptr;
};

// The quads one cloth draw holds.
constexpr int kMaxClothQuads = 400;

// Draws the cloths that have a solver and a material into one dynamic mesh of at most 400 quads, bound to the
// material of the first of them; quads beyond 400 are not drawn. Nothing without such a cloth. Returns the quads
// drawn.
int DrawClothQuads(IMaterialSystem* materials, ClothAttachment* const* cloths, int count);
