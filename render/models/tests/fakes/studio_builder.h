// A test-only builder that lays out studio model and mesh files from a description, so tests can make small models
// (and break them on purpose). The byte-level fixture in studiofile_test.cpp checks the builder and the readers
// against a layout written out by hand.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace studiotest {

// A growing byte image with little-endian writes; offsets are positions in it.
class Bytes {
public:
    size_t Size() const { return m_Data.size(); }
    std::vector<uint8_t>& Data() { return m_Data; }
    // Appends n zero bytes (aligned to 4 first) and returns where they start.
    size_t Reserve(size_t n) {
        while (m_Data.size() % 4) m_Data.push_back(0);
        const size_t at = m_Data.size();
        m_Data.resize(at + n, 0);
        return at;
    }
    // Appends n zero bytes without alignment (the packed mesh-file records).
    size_t ReservePacked(size_t n) {
        const size_t at = m_Data.size();
        m_Data.resize(at + n, 0);
        return at;
    }
    size_t Text(const std::string& s) {
        const size_t at = ReservePacked(s.size() + 1);
        std::memcpy(&m_Data[at], s.c_str(), s.size() + 1);
        return at;
    }
    void I32(size_t at, int32_t v) { std::memcpy(&m_Data[at], &v, 4); }
    void F32(size_t at, float v) { std::memcpy(&m_Data[at], &v, 4); }
    void I16(size_t at, int16_t v) { std::memcpy(&m_Data[at], &v, 2); }
    void U8(size_t at, uint8_t v) { m_Data[at] = v; }
    void Floats(size_t at, const float* v, int n) { std::memcpy(&m_Data[at], v, size_t(n) * 4); }
    // Stores target − base at `at` (an offset relative to a record).
    void Rel(size_t at, size_t base, size_t target) { I32(at, int32_t(int64_t(target) - int64_t(base))); }

private:
    std::vector<uint8_t> m_Data;
};

// One run of a compressed track: its own values and the frames it stands for.
struct Run {
    std::vector<int16_t> values;
    int total;
};
using Track = std::vector<Run>;

struct Bone {
    int parent = -1;
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 3> rotation{0, 0, 0};  // radians
    std::array<float, 3> positionScale{1, 1, 1};
    std::array<float, 3> rotationScale{1, 1, 1};
    std::array<float, 12> poseToBone{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::array<float, 4> alignment{0, 0, 0, 1};
    uint32_t flags = 0x3FF00;
    std::array<float, 4> quaternion{0, 0, 0, 1};
};

struct AnimBone {
    uint8_t flags = 0;
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 4> quaternion{0, 0, 0, 1};
    std::array<Track, 3> positionTracks;  // empty: axis not animated
    std::array<Track, 3> rotationTracks;
};

struct Animation {
    float fps = 30.0f;
    int frames = 1;
    std::vector<AnimBone> bones;  // one per model bone; missing ones are taken as the default AnimBone
};

struct Sequence {
    std::string label = "idle";
    std::string activityName = "ACT_IDLE";
    int flags = 0;
    int activity = 0;
    std::array<float, 3> bbMin{-1, -1, -1};
    std::array<float, 3> bbMax{1, 1, 1};
    int groupSize0 = 1;
    int groupSize1 = 1;
    std::vector<int16_t> animTable;  // groupSize0 × groupSize1 entries; empty: the sequence's own index
    int param0 = -1;
    int param1 = -1;
    float paramStart0 = 0, paramStart1 = 0, paramEnd0 = 1, paramEnd1 = 1;
    std::vector<float> weights;  // one per bone; empty: 1 for every bone
    std::vector<float> keys;     // empty: no key table
};

struct Vertex {
    std::array<float, 4> weights{1, 0, 0, 0};
    std::array<int16_t, 4> bones{0, 0, 0, 0};
    int16_t numBones = 1;
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 3> normal{0, 0, 1};
    std::array<float, 2> uv{0, 0};
};

struct Mesh {
    int material = 0;
    int firstVertex = 0;
    int materialType = 0;
};

struct Model {
    std::string name = "model";
    std::vector<Mesh> meshes;
    std::vector<Vertex> vertices;
};

struct BodyPart {
    std::string name = "body";
    std::vector<Model> models;
};

struct Attachment {
    std::string name;
    int bone = 0;
    std::array<float, 12> local{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};

struct PoseParameter {
    float start = 0, end = 1, loop = 0;
};

struct ModelDesc {
    std::string name = "test.mdl";
    int flags = 0;
    std::vector<Bone> bones;
    std::vector<Animation> animations;
    std::vector<Sequence> sequences;
    std::vector<std::string> textures;
    std::vector<std::string> folders;
    int skinRefs = -1;                          // -1: the texture count
    std::vector<std::vector<int16_t>> skins;    // families × refs; empty: one family 0, 1, 2 …
    std::vector<BodyPart> bodyParts;
    std::vector<Attachment> attachments;
    std::vector<int> mouthBones;
    std::vector<PoseParameter> poseParameters;
    std::vector<uint8_t> block;  // the trailing block
};

std::vector<uint8_t> BuildModel(const ModelDesc& d);

// ---- Mesh files.
struct Strip {
    int numIndices = 0, indexOffset = 0, numVerts = 0, vertOffset = 0;
    int16_t numBones = 1;
    uint8_t flags = 0x1;                          // triangle list
    std::vector<std::pair<int, int>> changes;  // (hardware slot, bone)
};

struct StripGroup {
    std::vector<int16_t> vertexIds;
    std::vector<uint16_t> indices;
    std::vector<Strip> strips;  // empty: one list strip over everything
    uint8_t flags = 0;
};

struct VtxMesh {
    std::vector<StripGroup> groups;
};

struct VtxLOD {
    float switchPoint = 0;
    std::vector<VtxMesh> meshes;
};

struct VtxModel {
    std::vector<VtxLOD> lods;
};

struct VtxBodyPart {
    std::vector<VtxModel> models;
};

struct MeshDesc {
    std::vector<std::vector<std::pair<int16_t, std::string>>> replacements;  // per LOD
    std::vector<VtxBodyPart> bodyParts;
};

std::vector<uint8_t> BuildMesh(const MeshDesc& d);

// An animated bone whose x position runs through the values 0, 1, … frames − 1, one per frame.
AnimBone RampX(int frames);

// A one-bone textured quad (4 vertices, 2 triangles) with one sequence, its mesh file, and its description.
ModelDesc QuadModel(const std::string& name = "quad.mdl");
MeshDesc QuadMesh(int lods = 1);

}  // namespace studiotest
