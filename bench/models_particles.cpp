// One FlushDraw of a full 800-particle batch (random angles, scales and sizes on a 16 × 16 material) into a dynamic
// mesh, camera-facing (two angle matrices, their product and the turn towards the view per particle) and in the 2-D
// mode. Peer: an Eigen loop that produces the same corners (rotations from AngleAxis, the turn as an AngleAxis about
// d × n) and writes the same positions, colours and texture coordinates into plain arrays. Both are checked to agree
// before anything is timed; the ratio is kit / peer for the same work.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "fakes/null_interfaces.h"
#include "materialsystem/imesh.h"
#include "mathlib/mathlib.h"
#include "models/particles.h"
#include "peer_ratio.h"
#include "studioengine.h"
#include "studioservices.h"

namespace {

// The count comes from the batch class's own limit, so a change of that limit resizes the arrays,
// the particle list and the rate counters together. Each particle is one quad of four vertices.
constexpr int kParticles = CParticleEffectBinding::kMaxParticles;
constexpr int kVertices = 4 * kParticles;
// Used twice on purpose: the bench material reports it as its texture size and the peer scales its
// corners by it, so the two must stay the same value.
constexpr float kSize = 16.0f;

// A mesh whose lock hands out plain arrays of positions, colours and texture coordinates.
class ArrayMesh : public NullRenderMesh {
public:
    ArrayMesh() : positions(size_t(kVertices) * 3), texCoords(size_t(kVertices) * 2), colours(size_t(kVertices) * 4) {}
    // Ignores the requested counts and hands out the same arrays from their start on each lock, so
    // they hold at most kVertices vertices. Strides are in bytes: 12 for three floats, 8 for two
    // floats, 4 for four colour bytes. The memset leaves the normal stride at 0, so a writer that
    // advances by the stride puts every normal into scratch.
    int LockMesh(int, int, MeshLockDesc& desc) override {
        std::memset(&desc, 0, sizeof desc);
        desc.position = positions.data();
        desc.positionStride = 12;
        desc.texCoord[0] = texCoords.data();
        desc.texCoordStride[0] = 8;
        desc.color = colours.data();
        desc.colorStride = 4;
        desc.normal = scratch;
        return 0;
    }
    // The count is kept so that CheckAgreement can tell a full write from a short one.
    void UnlockMesh(int count, int, MeshLockDesc&) override { vertexCount = count; }
    void MeshBuilderDone(CMeshBuilder&) override {}
    void SetPrimitiveType(int) override {}
    // With index generation and drawing empty, the timing covers the vertex work and the calls,
    // not indices or rendering.
    void GenerateQuadIndexBuffer(unsigned short*, int, int) override {}
    void Draw(int, int) override {}

    std::vector<float> positions, texCoords;
    std::vector<unsigned char> colours;
    int vertexCount = 0;
    float scratch[4] = {};
};

class BenchMaterial : public NullMaterial {
public:
    int GetTextureWidth() override { return int(kSize); }
    int GetTextureHeight() override { return int(kSize); }
    void AddRef() override {}
    void ReleaseRef() override {}
};

class BenchMaterialSystem : public NullMaterialSystem {
public:
    int Init() override { return 1; }
    IMaterial* FindMaterial(const char*, bool* found, bool) override {
        if (found != nullptr) *found = true;
        return &material;
    }
    void Bind(IMaterial*, void*) override {}
    // Every flush gets this one mesh, so a later flush overwrites the vertices of the one before.
    IRenderMesh* GetDynamicMesh(bool, IRenderMesh*, IRenderMesh*, IMaterial*) override { return &mesh; }

    BenchMaterial material;
    ArrayMesh mesh;
};

// Runs the set-up once, on first use: the math library first, then the services, then the engine's
// Init. The object is never deleted, so the pointer given to SetStudioServices stays valid until
// the process ends.
BenchMaterialSystem& Materials() {
    static BenchMaterialSystem* ms = [] {
        InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, true, true, true);
        auto* m = new BenchMaterialSystem();
        SetStudioServices(m, nullptr);
        if (TheStudioEngine().Init(nullptr) != 1) {
            std::fprintf(stderr, "the studio engine did not start\n");
            std::exit(1);
        }
        return m;
    }();
    return *ms;
}

const Vector kEye(40.0f, -900.0f, 1200.0f);

// The generator is seeded afresh with a fixed value on each call, so the check, the kit run and
// the peer run all work on the same particles. Alpha starts at 0.01 and is therefore never zero.
std::vector<Particle_t> MakeParticles() {
    std::mt19937 rng(46);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f), place(-500.0f, 500.0f), unit(0.0f, 1.0f),
        scale(0.5f, 2.0f);
    std::vector<Particle_t> out(kParticles);
    for (Particle_t& p : out) {
        p.position = Vector(place(rng), place(rng), place(rng));
        p.colour = Vector(unit(rng), unit(rng), unit(rng));
        p.alpha = 0.01f + unit(rng) * 0.99f;
        p.anglesA = QAngle(angle(rng), angle(rng), angle(rng));
        p.anglesB = QAngle(angle(rng), angle(rng), angle(rng));
        p.scaleX = scale(rng);
        p.scaleY = scale(rng);
        p.spare = 0.0f;
        p.size = scale(rng);
    }
    return out;
}

// The peer: the same vertices with Eigen.
struct PeerOut {
    std::vector<float> positions = std::vector<float>(size_t(kVertices) * 3);
    std::vector<float> texCoords = std::vector<float>(size_t(kVertices) * 2);
    std::vector<unsigned char> colours = std::vector<unsigned char>(size_t(kVertices) * 4);
};

// Angles are in degrees: y turns about Z, x about Y and z about X. In the product the X turn
// reaches a vector first and the Z turn last. For example (0, 90, 0) takes the X axis onto the Y
// axis.
Eigen::Matrix3f Rotation(const QAngle& a) {
    const float k = float(M_PI / 180.0);
    return (Eigen::AngleAxisf(a.y * k, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(a.x * k, Eigen::Vector3f::UnitY()) *
            Eigen::AngleAxisf(a.z * k, Eigen::Vector3f::UnitX()))
        .toRotationMatrix();
}

// Scales by 254.9, rounds to nearest and clamps: 0.5 gives 127.45 and so 127, 1.0 gives 254.9 and
// so 255. The colours are later compared for equality, so a different scale or rounding here can
// fail the check.
unsigned char Byte(float v) {
    const long b = std::lround(v * 254.9f);
    return (unsigned char)(b < 0 ? 0 : b > 255 ? 255 : b);
}

void PeerCorners(const std::vector<Particle_t>& particles, bool billboard, PeerOut& out) {
    // Sine and cosine of one angle make this a unit vector, so its dot product with the normalised
    // d below is a cosine that acos can take.
    const Eigen::Vector3f n(0.0f, -std::cos(0.9599311f), std::sin(0.9599311f));
    const Eigen::Vector3f eye(kEye.x, kEye.y, kEye.z);
    // Each row is corner x, corner y, u, v. The corners are compared by index, so their order must
    // be the kit's. The v coordinate runs against y: the edge at y = -0.5 has v = 1.
    static const float local[4][4] = {{-0.5f, -0.5f, 0, 1}, {-0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 1, 0}, {0.5f, -0.5f, 1, 1}};
    size_t v = 0;
    for (const Particle_t& p : particles) {
        const Eigen::Vector3f pos(p.position.x, p.position.y, p.position.z);
        // anglesA acts on the corner first, then anglesB; swapping the factors gives different
        // corners.
        Eigen::Matrix3f t = Rotation(p.anglesB) * Rotation(p.anglesA);
        if (billboard) {
            const Eigen::Vector3f d = (eye - pos).normalized();
            // Rotating about d × n by the angle between them carries d onto n. Multiplying from
            // the left applies this turn after the particle's own rotations. The clamp is needed
            // because rounding can push the dot product just past 1, where acos returns NaN.
            t = Eigen::AngleAxisf(std::acos(std::clamp(d.dot(n), -1.0f, 1.0f)), d.cross(n).normalized())
                    .toRotationMatrix() *
                t;
        }
        // These are full extents, as the local corners lie at ±0.5. With scaleX 1.5 and size 2, w
        // is 16 × 1.5 × 2 = 48 and the corners sit 24 either side of the centre.
        const float w = kSize * p.scaleX * p.size, h = kSize * p.scaleY * p.size;
        // The bytes go out as z, y, x, alpha, the reverse of the colour vector's order, to match
        // the kit's colour stream byte for byte.
        const unsigned char c[4] = {Byte(p.colour.z), Byte(p.colour.y), Byte(p.colour.x), Byte(p.alpha)};
        for (const auto& l : local) {
            const Eigen::Vector3f corner = pos + t * Eigen::Vector3f(l[0] * w, l[1] * h, 0.0f);
            std::memcpy(&out.positions[v * 3], corner.data(), 12);
            out.texCoords[v * 2] = l[2];
            out.texCoords[v * 2 + 1] = l[3];
            std::memcpy(&out.colours[v * 4], c, 4);
            ++v;
        }
    }
}

// A batch filled with the particles, in the given mode.
void FillBatch(CParticleEffectBinding& batch, const std::vector<Particle_t>& particles, bool billboard) {
    BenchMaterialSystem& ms = Materials();
    // The mode and view belong to the shared engine, not to the batch, so each fill sets both
    // again; otherwise the mode of an earlier benchmark would carry over.
    TheStudioEngine().Set2DMode(billboard ? 0 : 1);
    TheStudioEngine().SetViewVector(&kEye);
    batch.StartDraw(&ms.material);
    for (const Particle_t& p : particles) batch.AddParticle(p);
    batch.EndAddParticle();
}

void CheckAgreement(bool billboard) {
    const std::vector<Particle_t> particles = MakeParticles();
    CParticleEffectBinding batch;
    FillBatch(batch, particles, billboard);
    batch.FlushDraw();
    PeerOut peer;
    PeerCorners(particles, billboard, peer);
    const ArrayMesh& mesh = Materials().mesh;
    // Checked before the contents, because after a short write the rest of the arrays would still
    // hold zeros or the vertices of an earlier flush.
    if (mesh.vertexCount != kVertices) {
        std::fprintf(stderr, "the kit wrote %d vertices\n", mesh.vertexCount);
        std::exit(1);
    }
    for (size_t i = 0; i < peer.positions.size(); ++i) {
        // Coordinates reach about 545 (500 plus half a quad's diagonal), where neighbouring floats
        // are some 0.00006 apart. The tolerance leaves room for the two sides' different order of
        // operations. Dividing i by 3 turns a float index into a vertex index.
        if (std::fabs(mesh.positions[i] - peer.positions[i]) > 2e-3f) {
            std::fprintf(stderr, "kit and peer corners differ at vertex %zu\n", i / 3);
            std::exit(1);
        }
    }
    if (mesh.colours != peer.colours || mesh.texCoords != peer.texCoords) {
        std::fprintf(stderr, "kit and peer colours or texture coordinates differ\n");
        std::exit(1);
    }
}

// The check and the fill stay outside the timed loop. The check uses a batch of its own, and the
// timed batch is filled once, so the rate below rests on each FlushDraw writing the full set
// again.
void RunKit(benchmark::State& state, bool billboard) {
    CheckAgreement(billboard);
    const std::vector<Particle_t> particles = MakeParticles();
    CParticleEffectBinding batch;
    FillBatch(batch, particles, billboard);
    for (auto _ : state) {
        batch.FlushDraw();
        benchmark::DoNotOptimize(Materials().mesh.positions.data());
    }
    state.counters["particles_per_s"] = benchmark::Counter(double(state.iterations()) * kParticles,
                                                           benchmark::Counter::kIsRate);
}

// Makes no check of its own; the comparison happens in RunKit. The output arrays are allocated
// once, so no allocation is timed.
void RunPeer(benchmark::State& state, bool billboard) {
    const std::vector<Particle_t> particles = MakeParticles();
    PeerOut out;
    for (auto _ : state) {
        PeerCorners(particles, billboard, out);
        benchmark::DoNotOptimize(out.positions.data());
    }
    state.counters["particles_per_s"] = benchmark::Counter(double(state.iterations()) * kParticles,
                                                           benchmark::Counter::kIsRate);
}

void BM_ParticleBillboard_Kit(benchmark::State& state) {
    RunKit(state, true);
}
void BM_ParticleBillboard_PeerEigen(benchmark::State& state) {
    RunPeer(state, true);
}
void BM_Particle2D_Kit(benchmark::State& state) {
    RunKit(state, false);
}
void BM_Particle2D_PeerEigen(benchmark::State& state) {
    RunPeer(state, false);
}

// Benchmarks run in the order of registration, so in a full run each kit benchmark checks its mode
// before the matching peer is timed.
BENCHMARK(BM_ParticleBillboard_Kit);
BENCHMARK(BM_ParticleBillboard_PeerEigen);
BENCHMARK(BM_Particle2D_Kit);
BENCHMARK(BM_Particle2D_PeerEigen);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
