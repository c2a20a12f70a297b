// Software skinning of a studio mesh: 3,000 vertices of 1, 2, 3 or 4 bones over 60 bone matrices, with and without
// the copy of the skinned block into a locked mesh through the mesh builder. Peer: a plain Eigen blending loop over
// the same vertex records and matrices (weighted 3×4 sum, position and normal products, normalisation, uv copy).
// Budget: 100 characters × 3,000 vertices within 1.5 ms, 5 ns a vertex.
#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "fakes/null_interfaces.h"
#include "materialsystem/imesh.h"
#include "mathlib/mathlib.h"
#include "peer_ratio.h"
#include "studiofile.h"
#include "studiorender.h"

namespace {

using namespace studio;

// Vertex ids are stored as int16_t, so this count must stay within 32767.
constexpr int kVertices = 3000;
constexpr int kBones = 60;

// One input set for both sides. The two bone arrays hold the same matrices, once in the engine's
// layout and once in Eigen's, and must be changed together.
struct Data {
    std::vector<uint8_t> vertices;  // 64-byte model vertex records
    std::vector<int16_t> ids;       // vertex ids with four spares
    std::vector<matrix3x4_t> bones;
    std::vector<Eigen::Matrix<float, 3, 4>> eigenBones;
};

// The seed depends on the bone count, so each of the four sets has its own random values, yet they
// are the same in every run.
Data MakeData(int bonesPerVertex) {
    Data d;
    std::mt19937 rng(uint32_t(11 + bonesPerVertex));
    std::uniform_real_distribution<float> u(-1, 1);
    d.bones.resize(kBones);
    d.eigenBones.resize(kBones);
    for (int b = 0; b < kBones; ++b) {
        const Eigen::Matrix3f r =
            Eigen::AngleAxisf(u(rng) * 3, Eigen::Vector3f(u(rng), u(rng), u(rng)).normalized()).toRotationMatrix();
        // The left three columns hold a pure rotation and the last one a translation of up to 50
        // per axis. The loop below copies element by element, since Eigen stores its matrices by
        // column by default.
        d.eigenBones[size_t(b)].leftCols<3>() = r;
        d.eigenBones[size_t(b)].col(3) = Eigen::Vector3f(u(rng), u(rng), u(rng)) * 50;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) d.bones[size_t(b)].m[i][j] = d.eigenBones[size_t(b)](i, j);
    }
    d.vertices.assign(size_t(kVertices) * kVertexSize, 0);
    for (int v = 0; v < kVertices; ++v) {
        uint8_t* p = &d.vertices[size_t(v) * kVertexSize];
        float w[4];
        float sum = 0;
        // Each raw weight lies between 0.2 and 2.2, so the sum is never zero. The division covers
        // all four weights whatever the bone count: with four equal weights and two bones in use,
        // the weights that count add up to 0.5.
        for (float& x : w) sum += (x = 0.2f + u(rng) + 1);
        for (float& x : w) x /= sum;
        std::memcpy(p + kVertexWeights, w, 16);
        const int16_t bones[4] = {int16_t(rng() % kBones), int16_t(rng() % kBones), int16_t(rng() % kBones),
                                  int16_t(rng() % kBones)};
        std::memcpy(p + kVertexBones, bones, 8);
        const int16_t count = int16_t(bonesPerVertex);
        std::memcpy(p + kVertexNumBones, &count, 2);
        const float pos[3] = {u(rng) * 30, u(rng) * 30, u(rng) * 30};
        // The z part lies between 1 and 3, so no normal has zero length and normalising is always
        // defined. The stored normals are not unit length.
        const float n[3] = {u(rng), u(rng), u(rng) + 2};
        const float uv[2] = {u(rng), u(rng)};
        std::memcpy(p + kVertexPosition, pos, 12);
        std::memcpy(p + kVertexNormal, n, 12);
        std::memcpy(p + kVertexTexCoord, uv, 8);
    }
    // Ids in strip order: mostly forward with some reuse, as a strip group's vertices come.
    for (int v = 0; v < kVertices; ++v) d.ids.push_back(int16_t((v * 7) % kVertices));
    // The spares repeat the last id, 2999 × 7 mod 3000 = 2993, so a reader that looks up to four
    // ids ahead still lands on an existing record.
    for (int k = 0; k < 4; ++k) d.ids.push_back(d.ids.back());
    return d;
}

const Data& DataOf(int bonesPerVertex) {
    // The math routines the renderer installs at load (the SSE normalisation among them).
    static const bool mathReady = (InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, true, true, true), true);
    (void)mathReady;
    // Initialised after mathReady, as function statics are set up in the order they are reached.
    // The first call builds all four sets, which keeps that cost out of the timed loops. The
    // argument must be 1 to 4.
    static Data data[4] = {MakeData(1), MakeData(2), MakeData(3), MakeData(4)};
    return data[bonesPerVertex - 1];
}

// A mesh whose lock hands out one interleaved block of position, normal and uv.
class BlockMesh : public NullRenderMesh {
public:
    BlockMesh() : m_Block(size_t(kVertices) * 8) {}
    // Each vertex takes eight floats, 32 bytes: position at float 0, normal at 3, uv at 6. The
    // colour stride stays 0 from the memset, so a writer that advances by the stride keeps colours
    // within m_Scratch and out of the block.
    int LockMesh(int, int, MeshLockDesc& desc) override {
        std::memset(&desc, 0, sizeof desc);
        desc.position = m_Block.data();
        desc.normal = m_Block.data() + 3;
        desc.texCoord[0] = m_Block.data() + 6;
        desc.positionStride = desc.normalStride = desc.texCoordStride[0] = 32;
        desc.color = m_Scratch;
        return 0;
    }
    void UnlockMesh(int, int, MeshLockDesc&) override {}
    void MeshBuilderDone(CMeshBuilder&) override {}
    void SetPrimitiveType(int) override {}
    const float* Block() const { return m_Block.data(); }

private:
    std::vector<float> m_Block;
    unsigned char m_Scratch[16] = {};
};

struct PeerVertex {
    Eigen::Vector3f position, normal;
    Eigen::Vector2f uv;
};

// Output i comes from the record named by ids[i], not from record i, and the spare ids are not
// read. The caller must size out to kVertices beforehand, as entries are assigned and not
// appended.
void PeerSkin(const Data& d, std::vector<PeerVertex>& out) {
    for (int i = 0; i < kVertices; ++i) {
        const uint8_t* v = &d.vertices[size_t(d.ids[size_t(i)]) * kVertexSize];
        int16_t bones[4], count;
        float w[4];
        // The records are raw bytes, so fields are copied out with memcpy instead of being read
        // through cast pointers, which would break aliasing rules.
        std::memcpy(bones, v + kVertexBones, 8);
        std::memcpy(&count, v + kVertexNumBones, 2);
        std::memcpy(w, v + kVertexWeights, 16);
        Eigen::Matrix<float, 3, 4> m;
        // A single bone is taken whole, without its weight. That weight was normalised over four,
        // so a w[0] of 0.25 would pull the position to a quarter of its distance from the origin.
        if (count == 1) {
            m = d.eigenBones[size_t(bones[0])];
        } else {
            m = d.eigenBones[size_t(bones[0])] * w[0];
            for (int j = 1; j < count; ++j) m += d.eigenBones[size_t(bones[j])] * w[j];
        }
        Eigen::Vector3f p, n;
        std::memcpy(p.data(), v + kVertexPosition, 12);
        std::memcpy(n.data(), v + kVertexNormal, 12);
        PeerVertex& o = out[size_t(i)];
        o.position = m.leftCols<3>() * p + m.col(3);
        // Only the 3×3 part applies, since a direction must not be translated. A weighted sum of
        // rotations does not keep lengths, hence the normalisation afterwards.
        o.normal = (m.leftCols<3>() * n).normalized();
        std::memcpy(o.uv.data(), v + kVertexTexCoord, 8);
    }
}

// Begin asks for kVertices vertices and no indices, so staged must hold exactly that many. The
// attributes of a vertex have to be set before NextVertex moves on to the following one.
void KitCopy(const std::vector<StudioSkinnedVertex>& staged, BlockMesh& mesh) {
    CMeshBuilder builder;
    builder.Begin(&mesh, MATERIAL_TRIANGLES, kVertices, 0);
    for (const StudioSkinnedVertex& v : staged) {
        builder.Position3f(v.position[0], v.position[1], v.position[2]);
        builder.Normal3f(v.normal[0], v.normal[1], v.normal[2]);
        builder.TexCoord2f(0, v.texCoord[0], v.texCoord[1]);
        builder.NextVertex();
    }
    builder.End();
}

// The kit and the peer give the same vertices before anything is timed.
void CheckAgreement(const Data& d) {
    // All zeros switch off the expansion and the scroll; the peer has neither, so other values
    // would make the two sides differ.
    static const float still[5] = {0, 0, 0, 0, 0};
    std::vector<StudioSkinnedVertex> kit(kVertices);
    std::vector<PeerVertex> peer(kVertices);
    SkinStudioVertices(d.bones.data(), d.vertices.data(), d.ids.data(), kVertices, still, kit.data());
    PeerSkin(d, peer);
    for (int i = 0; i < kVertices; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Positions can reach about 100 per axis while normals are unit length, so the normals
            // get the tighter limit. Texture coordinates are not compared.
            if (std::fabs(kit[size_t(i)].position[k] - peer[size_t(i)].position[k]) > 1e-2f ||
                std::fabs(kit[size_t(i)].normal[k] - peer[size_t(i)].normal[k]) > 1e-4f) {
                std::fprintf(stderr, "kit and peer differ at vertex %d\n", i);
                std::abort();
            }
        }
    }
}

// Rate and invert together report seconds per vertex: 1,000 iterations in 15 ms are 3,000,000
// vertices, or 5 ns each.
void PerVertex(benchmark::State& state) {
    state.counters["per_vertex"] = benchmark::Counter(double(state.iterations()) * kVertices,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Skin_Kit(benchmark::State& state) {
    const Data& d = DataOf(int(state.range(0)));
    // This is the only benchmark here that runs the check. It is registered first and covers all
    // four bone counts, so a full run compares both sides before the peer is timed.
    CheckAgreement(d);
    const float still[5] = {0, 0, 0, 0, 0};
    std::vector<StudioSkinnedVertex> staged(kVertices);
    for (auto _ : state) {
        SkinStudioVertices(d.bones.data(), d.vertices.data(), d.ids.data(), kVertices, still, staged.data());
        benchmark::DoNotOptimize(staged.data());
    }
    PerVertex(state);
}

// Skinning and the copy into the mesh, with the given texture scroll.
void RunKitMesh(benchmark::State& state, const float scroll[5]) {
    const Data& d = DataOf(int(state.range(0)));
    // Skinning fills this staging block and the copy then reads it, so each iteration touches the
    // vertices twice. It lives outside the loop, so its allocation is not timed.
    std::vector<StudioSkinnedVertex> staged(kVertices);
    BlockMesh mesh;
    for (auto _ : state) {
        SkinStudioVertices(d.bones.data(), d.vertices.data(), d.ids.data(), kVertices, scroll, staged.data());
        KitCopy(staged, mesh);
        benchmark::DoNotOptimize(mesh.Block());
    }
    PerVertex(state);
}

void BM_Skin_KitMesh(benchmark::State& state) {
    const float still[5] = {0, 0, 0, 0, 0};
    RunKitMesh(state, still);
}

// With the expansion along the normal and the uv scroll on.
void BM_Skin_KitScrollMesh(benchmark::State& state) {
    // These values change the kit's output, so it no longer matches what PeerSkin produces and is
    // not compared with it.
    const float scroll[5] = {0.5f, 0.1f, 0.2f, 1, 0};
    RunKitMesh(state, scroll);
}

// Times skinning alone, so its counterpart is BM_Skin_Kit; the peer has no step that matches the
// mesh copy.
void BM_Skin_PeerEigen(benchmark::State& state) {
    const Data& d = DataOf(int(state.range(0)));
    std::vector<PeerVertex> out(kVertices);
    for (auto _ : state) {
        PeerSkin(d, out);
        benchmark::DoNotOptimize(out.data());
    }
    PerVertex(state);
}

// The range is the bone count passed to DataOf, which has sets for 1 to 4 only; a wider range
// needs more sets there first.
BENCHMARK(BM_Skin_Kit)->DenseRange(1, 4);
BENCHMARK(BM_Skin_KitMesh)->DenseRange(1, 4);
BENCHMARK(BM_Skin_KitScrollMesh)->DenseRange(1, 4);
BENCHMARK(BM_Skin_PeerEigen)->DenseRange(1, 4);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
