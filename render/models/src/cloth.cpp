/*
 * Simulates hanging strips of cloth as grids of particles and writes them out as quads.
 * ClothAttachment::Update creates the solver when there is none, moves the top row to the
 * attachment positions and then runs a fixed series of steps, so pinning has to come before
 * stepping. Each step reads the current particle buffer, writes the next one and swaps the two.
 * DrawClothQuads gathers the strips that have been updated into one mesh and shares a single quad
 * budget among them.
 */
#include "cloth.h"

#include <cmath>
#include <cstring>

#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imesh.h"

namespace {

constexpr float kMinSpringLength = 1e-6f;

}  // namespace

ClothSolver::ClothSolver(int columns, int rows, float spacing, const Vector* topRow)
    : m_nColumns(columns), m_nRows(rows) {
    m_nParticles = columns * rows;
    for (auto& buffer : m_pBuffers) {
        buffer = new ClothParticle[size_t(m_nParticles)];
    }
    ClothParticle* first = m_pBuffers[0];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            ClothParticle& p = first[c + r * columns];
            // Lower rows start straight below the top row along -z, so with a spacing of 4 row 3
            // starts 12 units down.
            p.position = Vector(topRow[c].x, topRow[c].y, topRow[c].z - float(r) * spacing);
            p.velocity = Vector(0, 0, 0);
            p.force = Vector(0, 0, 0);
            p.inverseMass = r == 0 ? 0.0f : kInverseMass;
        }
    }
    // Gives the other buffers the same starting state, inverse masses included, so whichever
    // becomes current holds complete particles.
    std::memcpy(m_pBuffers[1], first, sizeof(ClothParticle) * size_t(m_nParticles));
    std::memcpy(m_pBuffers[2], first, sizeof(ClothParticle) * size_t(m_nParticles));
    m_pCurrent = m_pBuffers[0];
    m_pNext = m_pBuffers[1];

    auto addSpring = [&](int i, int j) {
        const Vector& a = first[i].position;
        const Vector& b = first[j].position;
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        // The rest length is measured from the starting grid, so the strip begins without tension.
        // Horizontal springs keep the distance between attachments at creation, vertical ones the
        // row spacing. A grid of 3 × 2 gets 4 horizontal and 3 vertical springs.
        m_Springs.AddToTail({i, j, std::sqrt(dx * dx + dy * dy + dz * dz), kSpringConstant, kSpringConstant, 1});
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
            addSpring(c + r * columns, c + 1 + r * columns);
        }
    }
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r + 1 < rows; ++r) {
            addSpring(c + r * columns, c + (r + 1) * columns);
        }
    }
}

ClothSolver::~ClothSolver() {
    for (auto& buffer : m_pBuffers) {
        delete[] buffer;
        buffer = nullptr;
    }
}

// Sets positions only. The velocity of a pinned particle stays 0 because its inverse mass is 0, so
// each following step carries the position over unchanged until the next call.
void ClothSolver::PinTopRow(const Vector* topRow) {
    for (int c = 0; c < m_nColumns; ++c) {
        m_pCurrent[c].position = topRow[c];
    }
}

// Works in three passes that have to keep this order: reset each force to gravity and drag, add
// the spring forces, then integrate. Forces would pile up from step to step without the reset.
void ClothSolver::Step(float dt) {
    ClothParticle* p = m_pCurrent;
    for (int n = 0; n < m_nParticles; ++n) {
        Vector f(0, 0, 0);
        if (m_bGravity && p[n].inverseMass != 0.0f) {
            // Dividing by the inverse mass cancels the multiplication during integration, so the
            // acceleration is m_Gravity itself: -8 / 2 is a force of -4, and 2 × -4 is -8 again.
            // Pinned particles are left out because their inverse mass of 0 would be a divisor.
            f = Vector(m_Gravity.x / p[n].inverseMass, m_Gravity.y / p[n].inverseMass, m_Gravity.z / p[n].inverseMass);
        }
        if (m_bDrag) {
            f.x -= m_flDrag * p[n].velocity.x;
            f.y -= m_flDrag * p[n].velocity.y;
            f.z -= m_flDrag * p[n].velocity.z;
        }
        p[n].force = f;
    }
    for (ClothSpring& s : m_Springs) {
        s.ks = kSpringConstant;
        s.kd = kSpringConstant;
        ClothParticle& a = p[s.i];
        ClothParticle& b = p[s.j];
        const float dx = a.position.x - b.position.x;
        const float dy = a.position.y - b.position.y;
        const float dz = a.position.z - b.position.z;
        const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Written as a negation so that a NaN length is skipped too.
        if (!(length >= kMinSpringLength)) {
            continue;  // coincident ends: no direction
        }
        const float dv = (a.velocity.x - b.velocity.x) * dx + (a.velocity.y - b.velocity.y) * dy +
                         (a.velocity.z - b.velocity.z) * dz;
        // dv / length is the speed at which the ends separate; the next line divides by length
        // once more to get a unit direction. A spring of rest length 10 stretched to 12 with still
        // ends gives f = -5.6 × 2 = -11.2, which pulls a towards b and b towards a.
        const float f = -(s.ks * (length - s.restLength) + s.kd * dv / length);
        const float fx = f * dx / length, fy = f * dy / length, fz = f * dz / length;
        a.force.x += fx;
        a.force.y += fy;
        a.force.z += fz;
        b.force.x -= fx;
        b.force.y -= fy;
        b.force.z -= fz;
    }
    ClothParticle* out = m_pNext;
    for (int n = 0; n < m_nParticles; ++n) {
        const ClothParticle& in = p[n];
        const float k = dt * in.inverseMass;
        out[n].velocity = Vector(in.velocity.x + k * in.force.x, in.velocity.y + k * in.force.y,
                                 in.velocity.z + k * in.force.z);
        // Moves with the velocity from before this step, so a force changes the position only from
        // the following step on.
        out[n].position = Vector(in.position.x + dt * in.velocity.x, in.position.y + dt * in.velocity.y,
                                 in.position.z + dt * in.velocity.z);
        out[n].force = in.force;
        out[n].inverseMass = in.inverseMass;
    }
    m_pNext = m_pCurrent;
    m_pCurrent = out;
}

// Columns are capped at the size of m_Attachments. Without an attachment list the indices stay 0.
ClothAttachment::ClothAttachment(int columns, int rows, float spacing, const int* attachments, IMaterial* material)
    : m_nColumns(columns < kMaxColumns ? columns : kMaxColumns), m_nRows(rows), m_flSpacing(spacing),
      m_pMaterial(material) {
    for (int c = 0; c < m_nColumns && attachments != nullptr; ++c) {
        m_Attachments[c] = attachments[c];
    }
}

ClothAttachment::~ClothAttachment() {
    Release();
}

int ClothAttachment::Update(const Vector* columnPositions) {
    if (m_pSolver == nullptr) {
        // Two columns and two rows are the least that form a quad, and they keep the divisors
        // columns - 1 and rows - 1 in Draw above 0.
        if (m_pMaterial == nullptr || m_nColumns < 2 || m_nRows < 2) {
            return 0;
        }
        m_pMaterial->AddRef();
        m_pSolver = new ClothSolver(m_nColumns, m_nRows, m_flSpacing, columnPositions);
        // Records that a material reference is held, so that Release gives it back exactly once.
        m_bCreated = 1;
    }
    m_pSolver->PinTopRow(columnPositions);
    ClothSolver& solver = *m_pSolver;
    return ForEachClothStep([&solver](float dt) { solver.Step(dt); });
}

int ClothAttachment::Draw(CMeshBuilder& builder, int maxQuads) const {
    if (m_pSolver == nullptr) {
        return 0;
    }
    const ClothParticle* p = m_pSolver->Particles();
    const float du = 1.0f / float(m_nColumns - 1);
    const float dv = 1.0f / float(m_nRows - 1);
    int quads = 0;
    for (int r = 0; r + 1 < m_nRows; ++r) {
        for (int c = 0; c + 1 < m_nColumns; ++c) {
            // Tested before each quad, so a budget that is already used up writes nothing.
            if (quads >= maxQuads) {
                return quads;
            }
            // Goes around the cell instead of row by row, as a quad needs. In a grid of 4 columns
            // the first cell uses particles 0, 1, 5 and 4.
            const int corners[4][2] = {{c, r}, {c + 1, r}, {c + 1, r + 1}, {c, r + 1}};
            for (const auto& corner : corners) {
                const Vector& at = p[corner[0] + corner[1] * m_nColumns].position;
                builder.Position3f(at.x, at.y, at.z);
                builder.TexCoord2f(0, float(corner[0]) * du, float(corner[1]) * dv);
                builder.NextVertex();
            }
            ++quads;
        }
    }
    return quads;
}

// May be called repeatedly, and the destructor relies on that. A later Update starts again with a
// fresh, straight-hanging grid.
void ClothAttachment::Release() {
    delete m_pSolver;
    m_pSolver = nullptr;
    if (m_bCreated && m_pMaterial != nullptr) {
        m_pMaterial->ReleaseRef();
    }
    m_bCreated = 0;
}

int DrawClothQuads(IMaterialSystem* materials, ClothAttachment* const* cloths, int count) {
    if (materials == nullptr) {
        return 0;
    }
    IMaterial* material = nullptr;
    for (int i = 0; i < count && material == nullptr; ++i) {
        if (cloths[i] != nullptr && cloths[i]->Solver() != nullptr) material = cloths[i]->Material();
    }
    if (material == nullptr) {
        return 0;
    }
    materials->Bind(material);
    IRenderMesh* mesh = materials->GetDynamicMesh();
    CMeshBuilder builder;
    const int indexCount = builder.SetCountsForPrimitive(MATERIAL_QUADS, kMaxClothQuads);
    // Reserves room for the full budget of 400 quads, 1600 vertices, because the number really
    // written is known only after the loop.
    builder.Begin(mesh, MATERIAL_QUADS, 4 * kMaxClothQuads, indexCount);
    builder.SetGenerateIndices(true);
    int quads = 0;
    for (int i = 0; i < count; ++i) {
        if (cloths[i] != nullptr && cloths[i]->Solver() != nullptr && cloths[i]->Material() != nullptr) {
            // Each strip gets what the earlier ones left over: after 390 quads the next may write
            // 10.
            quads += cloths[i]->Draw(builder, kMaxClothQuads - quads);
        }
    }
    builder.End(false, true);
    return quads;
}
