// The studio model and mesh files: a byte-level fixture written out by hand, the test builder read back, the bounded
// value-track reader, refused files, and random inputs through the validators.
#include "studiofile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "fakes/studio_builder.h"
#include "fakes/studio_exercise.h"

namespace {

using namespace studio;
namespace st = studiotest;

const studiohdr_t* Hdr(const std::vector<uint8_t>& file) {
    return reinterpret_cast<const studiohdr_t*>(file.data());
}

// A model written byte by byte: header (0-335), one bone (336-531), one animation (532-623) with its bone record
// (624-655), one sequence (656-843), its texts, animation table and weight list (848-863), one texture (864-895), the
// folder table (928) and skin table (932), the folder and texture names (944, 952), and an x position track at 1048.
// Every other field is 0. (offset, bytes) pairs over a zero image of 1060 bytes.
std::vector<uint8_t> HexModel() {
    struct Patch {
        size_t at;
        std::vector<uint8_t> bytes;
    };
    const Patch patches[] = {
        {12, {'h', 'e', 'x', '.', 'm', 'd', 'l'}},
        {156, {0x01, 0, 0, 0}},                    // one bone
        {160, {0x50, 0x01, 0, 0}},                 // at 336
        {184, {0x14, 0x02, 0, 0}},                 // animations at 532
        {204, {0x01, 0, 0, 0}},                    // one sequence
        {208, {0x90, 0x02, 0, 0}},                 // at 656
        {224, {0x01, 0, 0, 0}},                    // one texture
        {228, {0x60, 0x03, 0, 0}},                 // at 864
        {232, {0x01, 0, 0, 0}},                    // one folder
        {236, {0xA0, 0x03, 0, 0}},                 // table at 928
        {240, {0x01, 0, 0, 0}},                    // one skin reference
        {244, {0x01, 0, 0, 0}},                    // one family
        {248, {0xA4, 0x03, 0, 0}},                 // skin table at 932
        // Bone: parent -1, position (1, 2, 3), scales 1, flags 0x100, default rotation w = 1.
        {336 + 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {336 + 32, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40}},
        {336 + 56, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F}},
        {336 + 68, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F}},
        {336 + 144, {0x00, 0x01, 0, 0}},
        {336 + 164 + 12, {0x00, 0x00, 0x80, 0x3F}},
        // Animation: 30 fps, 8 frames, bone records at +92 (624).
        {532 + 4, {0x00, 0x00, 0xF0, 0x41}},
        {532 + 12, {0x08, 0, 0, 0}},
        {532 + 48, {0x5C, 0, 0, 0}},
        // Bone record: position animated, the x track at +424 (1048).
        {624, {0x01}},
        {624 + 4, {0xA8, 0x01, 0, 0}},
        // Sequence: label +192 (848), activity name +196 (852), looping, activity 7, group 1 x 1, table +200
        // (856), pose parameters -1, weight list +204 (860).
        {656 + 0, {0xC0, 0, 0, 0}},
        {656 + 4, {0xC4, 0, 0, 0}},
        {656 + 8, {0x01, 0, 0, 0}},
        {656 + 12, {0x07, 0, 0, 0}},
        {656 + 56, {0xC8, 0, 0, 0}},
        {656 + 64, {0x01, 0, 0, 0}},
        {656 + 68, {0x01, 0, 0, 0}},
        {656 + 72, {0xFF, 0xFF, 0xFF, 0xFF}},
        {656 + 76, {0xFF, 0xFF, 0xFF, 0xFF}},
        {656 + 152, {0xCC, 0, 0, 0}},
        {848, {'r', 'u', 'n', 0}},
        {852, {'w', 'l', 'k', 0}},
        {856, {0x00, 0x00}},                       // animation 0
        {860, {0x00, 0x00, 0x80, 0x3F}},           // weight 1
        {864, {0x58, 0, 0, 0}},                    // texture name at +88 (952)
        {928, {0xB0, 0x03, 0, 0}},                 // folder text at 944
        {932, {0x00, 0x00}},                       // skin entry: texture 0
        {944, {'m', 'o', 'd', 'e', 'l', 's', '/', 0}},
        {952, {'s', 'k', 'i', 'n', 0}},
        // {valid 2, total 5: 10, 20} {valid 1, total 3: 40}
        {1048, {0x02, 0x05, 0x0A, 0x00, 0x14, 0x00, 0x01, 0x03, 0x28, 0x00}},
    };
    std::vector<uint8_t> file(1060, 0);
    for (const Patch& p : patches) {
        std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + long(p.at));
    }
    return file;
}

TEST(StudioFile, TheHandWrittenFixtureReadsAsWritten) {
    const std::vector<uint8_t> file = HexModel();
    std::string why;
    ASSERT_TRUE(ValidateStudioModel(file.data(), file.size(), &why)) << why;
    const studiohdr_t* h = Hdr(file);
    EXPECT_STREQ(HdrName(h), "hex.mdl");
    EXPECT_EQ(HdrInt(h, kHdrNumBones), 1);
    EXPECT_EQ(I32(Bone(h, 0), kBoneParent), -1);
    EXPECT_EQ(F32(Bone(h, 0), kBonePosition + 8), 3.0f);
    EXPECT_EQ(I32(Bone(h, 0), kBoneFlags), 0x100);
    EXPECT_STREQ(RecordName(Sequence(h, 0), kSeqLabel), "run");
    EXPECT_STREQ(RecordName(Sequence(h, 0), kSeqActivityName), "wlk");
    EXPECT_EQ(I32(Sequence(h, 0), kSeqActivity), 7);
    EXPECT_EQ(SeqBoneWeight(Sequence(h, 0), 0), 1.0f);
    EXPECT_EQ(F32(Animation(h, 0), kAnimFps), 30.0f);
    EXPECT_STREQ(TextureFolder(h, 0), "models/");
    EXPECT_STREQ(RecordName(Texture(h, 0), kTextureName), "skin");
    EXPECT_EQ(SkinEntry(h, 0, 0), 0);
    const uint8_t* rec = AnimBone(Animation(h, 0), 0);
    EXPECT_EQ(rec - file.data(), 624);
    TrackSample s;
    ASSERT_TRUE(ReadTrack(rec + I32(rec, kAnimBonePosition), nullptr, 8, 4, s));
    EXPECT_EQ(s.va, 20);
    EXPECT_EQ(s.vb, 40);
}

TEST(StudioFile, TheBuilderWritesWhatTheReadersRead) {
    st::ModelDesc d = st::QuadModel("quad.mdl");
    d.bones.push_back(st::Bone());
    d.bones[1].parent = 0;
    d.bones[1].position = {10, 0, 0};
    d.sequences[0].label = "walk";
    d.sequences[0].flags = SEQ_LOOPING;
    d.attachments.push_back({"hand", 1, {}});
    d.poseParameters.push_back({-45, 45, 0});
    d.block = {1, 2, 3, 4};
    const std::vector<uint8_t> file = st::BuildModel(d);
    std::string why;
    ASSERT_TRUE(ValidateStudioModel(file.data(), file.size(), &why)) << why;
    const studiohdr_t* h = Hdr(file);
    EXPECT_STREQ(HdrName(h), "quad.mdl");
    EXPECT_EQ(HdrInt(h, kHdrNumBones), 2);
    EXPECT_EQ(F32(Bone(h, 1), kBonePosition), 10.0f);
    EXPECT_STREQ(RecordName(Sequence(h, 0), kSeqLabel), "walk");
    EXPECT_STREQ(RecordName(Attachment(h, 0), kAttachmentName), "hand");
    EXPECT_EQ(F32(PoseParameter(h, 0), kPoseParamStart), -45.0f);
    const uint8_t* model = Model(BodyPart(h, 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(model), "quad");
    EXPECT_EQ(F32(Vertex(model, 2), kVertexPosition), 1.0f);
    EXPECT_EQ(Base(h) + I32(Mesh(model, 0), kMeshModelOffset) + (Mesh(model, 0) - Base(h)), model);

    const std::vector<uint8_t> mesh = st::BuildMesh(st::QuadMesh(2));
    ASSERT_TRUE(ValidateStudioMesh(file.data(), file.size(), mesh.data(), mesh.size(), &why)) << why;
    EXPECT_EQ(I32(mesh.data(), kVtxNumLODs), 2);
}

TEST(StudioFile, TrackReaderFollowsRunsAndStaysInsideTheTrack) {
    const std::vector<uint8_t> runs = {0x02, 0x05, 0x0A, 0x00, 0x14, 0x00, 0x01, 0x03, 0x28, 0x00};
    struct Case {
        int frame, va, vb;
    };
    for (const Case& c : {Case{1, 20, 20}, Case{4, 20, 40}, Case{5, 40, 40}, Case{0, 10, 20}, Case{7, 40, 40}}) {
        TrackSample s;
        ASSERT_TRUE(ReadTrack(runs.data(), runs.data() + runs.size(), 8, c.frame, s)) << c.frame;
        EXPECT_EQ(s.va, c.va) << c.frame;
        EXPECT_EQ(s.vb, c.vb) << c.frame;
    }
    // A one-frame animation has no next run: vb = va, nothing read past the run.
    const std::vector<uint8_t> one = {0x01, 0x01, 0x05, 0x00};
    TrackSample s;
    ASSERT_TRUE(ReadTrack(one.data(), one.data() + one.size(), 1, 0, s));
    EXPECT_EQ(s.va, 5);
    EXPECT_EQ(s.vb, 5);
    // A run of total 0 ends the track: the last value holds instead of looping for ever.
    const std::vector<uint8_t> ended = {0x01, 0x02, 0x07, 0x00, 0x00, 0x00};
    ASSERT_TRUE(ReadTrack(ended.data(), ended.data() + ended.size(), 10, 6, s));
    EXPECT_EQ(s.va, 7);
    EXPECT_EQ(s.vb, 7);
    // A run without values reads 0 (not value[−1]).
    const std::vector<uint8_t> empty = {0x00, 0x04};
    ASSERT_TRUE(ReadTrack(empty.data(), empty.data() + empty.size(), 4, 2, s));
    EXPECT_EQ(s.va, 0);
    // A track whose runs end before the frame is refused rather than read past its end.
    EXPECT_FALSE(ReadTrack(runs.data(), runs.data() + runs.size(), 20, 12, s));
    EXPECT_FALSE(ReadTrack(runs.data(), runs.data() + 3, 8, 0, s));
}

// A valid model and mesh pair to break.
struct Pair {
    st::ModelDesc model = st::QuadModel();
    st::MeshDesc mesh = st::QuadMesh(1);
};

TEST(StudioFile, BrokenFilesAreRefusedWithAReason) {
    struct Case {
        const char* what;
        void (*breakDesc)(Pair&);
        void (*breakBytes)(std::vector<uint8_t>& model, std::vector<uint8_t>& mesh);
    };
    auto none = [](Pair&) {};
    auto noBytes = [](std::vector<uint8_t>&, std::vector<uint8_t>&) {};
    const Case cases[] = {
        {"129 bones", [](Pair& p) { p.model.bones.resize(129); }, noBytes},
        {"bone records past the end", none, [](std::vector<uint8_t>& m, std::vector<uint8_t>&) { SetI32(m.data(), kHdrBoneIndex, int32_t(m.size()) - 10); }},
        {"negative sequence count", none, [](std::vector<uint8_t>& m, std::vector<uint8_t>&) { SetI32(m.data(), kHdrNumSeq, -1); }},
        {"unterminated model name", none, [](std::vector<uint8_t>& m, std::vector<uint8_t>&) { std::fill(m.begin() + 12, m.begin() + 76, 'a'); }},
        {"label offset past the end", none, [](std::vector<uint8_t>& m, std::vector<uint8_t>&) { SetI32(m.data(), size_t(I32(m.data(), kHdrSeqIndex)), 1 << 30); }},
        {"group size 33", [](Pair& p) { p.model.sequences[0].groupSize0 = 33; }, noBytes},
        {"negative animation index", [](Pair& p) { p.model.sequences[0].animTable = {-2}; }, noBytes},
        {"animation index without a record", [](Pair& p) { p.model.sequences[0].animTable = {5}; }, noBytes},
        {"pose parameter that does not exist", [](Pair& p) { p.model.sequences[0].param0 = 0; }, noBytes},
        {"skin entry past the textures", [](Pair& p) { p.model.skins = {{3}}; }, noBytes},
        {"mesh material past the skin row", [](Pair& p) { p.model.bodyParts[0].models[0].meshes[0].material = 1; }, noBytes},
        {"attachment on a missing bone", [](Pair& p) { p.model.attachments.push_back({"a", 4, {}}); }, noBytes},
        {"animation without frames", [](Pair& p) { p.model.animations[0].frames = 0; }, noBytes},
        {"track past the end",
         [](Pair& p) {
             st::AnimBone ab;
             ab.flags = ANIM_ANIMPOS;
             ab.positionTracks[0] = {{{1}, 1}};
             p.model.animations[0].frames = 4;
             p.model.animations[0].bones = {ab};
         },
         [](std::vector<uint8_t>& m, std::vector<uint8_t>&) {
             // The x track moved to the last two bytes of the file: {valid 3, total 4} with its values missing.
             m.push_back(0x03);
             m.push_back(0x04);
             const studiohdr_t* h = reinterpret_cast<const studiohdr_t*>(m.data());
             const uint8_t* rec = AnimBone(Animation(h, 0), 0);
             SetI32(m.data(), size_t(rec - m.data()) + kAnimBonePosition, int32_t(int64_t(m.size() - 2) - (rec - m.data())));
         }},
        {"vertex id past the model's vertices", [](Pair& p) { p.mesh.bodyParts[0].models[0].lods[0].meshes[0].groups[0].vertexIds[3] = 4000; }, noBytes},
        {"negative vertex id", [](Pair& p) { p.mesh.bodyParts[0].models[0].lods[0].meshes[0].groups[0].vertexIds[0] = -1; }, noBytes},
        {"index past the group's vertices", [](Pair& p) { p.mesh.bodyParts[0].models[0].lods[0].meshes[0].groups[0].indices[5] = 4; }, noBytes},
        {"vertex bone past the bones", [](Pair& p) { p.model.bodyParts[0].models[0].vertices[2].bones[0] = 1; }, noBytes},
        {"strip past its group",
         [](Pair& p) {
             st::Strip s;
             s.numIndices = 7;
             p.mesh.bodyParts[0].models[0].lods[0].meshes[0].groups[0].strips = {s};
         },
         noBytes},
        {"bone-state change on slot 16",
         [](Pair& p) {
             st::Strip s;
             s.numIndices = 6;
             s.numVerts = 4;
             s.changes = {{16, 0}};
             p.mesh.bodyParts[0].models[0].lods[0].meshes[0].groups[0].strips = {s};
         },
         noBytes},
        {"unterminated bone-state changes",
         [](Pair& p) {
             st::Strip s;
             s.numIndices = 6;
             s.numVerts = 4;
             s.changes = {{0, 0}};
             p.mesh.bodyParts[0].models[0].lods[0].meshes[0].groups[0].strips = {s};
         },
         [](std::vector<uint8_t>&, std::vector<uint8_t>& v) {
             // The count claims a million changes; the walk must stop at the end of the file.
             const size_t strip = v.size() - 8 - 27;
             SetI32(v.data(), strip + kVtxStripNumBoneStateChanges, 1000000);
         }},
        {"9 LODs", none, [](std::vector<uint8_t>&, std::vector<uint8_t>& v) { SetI32(v.data(), kVtxNumLODs, 9); }},
        {"replacement name past the end", [](Pair& p) { p.mesh.replacements[0] = {{0, "x"}}; },
         [](std::vector<uint8_t>&, std::vector<uint8_t>& v) {
             const size_t list = size_t(I32(v.data(), kVtxMaterialReplacementIndex));
             const size_t entry = list + size_t(I32(v.data(), list + 4));
             SetI32(v.data(), entry + 2, 1 << 20);
         }},
    };
    for (const Case& c : cases) {
        Pair p;
        c.breakDesc(p);
        std::vector<uint8_t> model = st::BuildModel(p.model);
        std::vector<uint8_t> mesh = st::BuildMesh(p.mesh);
        c.breakBytes(model, mesh);
        std::string why;
        const bool modelOk = ValidateStudioModel(model.data(), model.size(), &why);
        const bool meshOk = modelOk && ValidateStudioMesh(model.data(), model.size(), mesh.data(), mesh.size(), &why);
        EXPECT_FALSE(modelOk && meshOk) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(StudioFile, TruncatedFilesAreRefusedWithoutReadingPastThem) {
    const std::vector<uint8_t> model = st::BuildModel(st::QuadModel());
    const std::vector<uint8_t> mesh = st::BuildMesh(st::QuadMesh(1));
    for (size_t n = 0; n < model.size(); ++n) {
        std::vector<uint8_t> cut(model.begin(), model.begin() + long(n));
        if (n < kHeaderSize) {
            EXPECT_FALSE(ValidateStudioModel(cut.data(), cut.size())) << n;
        } else {
            ValidateStudioModel(cut.data(), cut.size());  // must not read past the cut (sanitizer build)
        }
    }
    for (size_t n = 0; n < mesh.size(); ++n) {
        std::vector<uint8_t> cut(mesh.begin(), mesh.begin() + long(n));
        EXPECT_FALSE(ValidateStudioMesh(model.data(), model.size(), cut.data(), cut.size())) << n;
    }
}

// The bounded random-input run of the fuzz target's entry point: mutations of a valid pair.
TEST(StudioFile, RandomMutationsNeverReadOutsideTheFiles) {
    st::ModelDesc d = st::QuadModel();
    st::AnimBone ab;
    ab.flags = ANIM_ANIMPOS | ANIM_ANIMROT;
    ab.positionTracks[0] = {{{1, 2, 3}, 3}, {{4}, 2}};
    ab.rotationTracks[2] = {{{100}, 5}};
    d.animations[0].frames = 5;
    d.animations[0].bones = {ab};
    const std::vector<uint8_t> seed = st::PackStudioInput(st::BuildModel(d), st::BuildMesh(st::QuadMesh(2)));
    ASSERT_NE(st::ExerciseStudioFiles(seed.data(), seed.size()), 0u);
    std::mt19937 rng(1234);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> input = seed;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits && input.size() > 4; ++e) {
            const size_t at = 4 + rng() % (input.size() - 4);
            switch (rng() % 3) {
                case 0: input[at] = uint8_t(rng()); break;
                case 1: input[at] ^= uint8_t(1u << (rng() % 8)); break;
                default: input.resize(4 + rng() % (input.size() - 4)); break;
            }
        }
        accepted += st::ExerciseStudioFiles(input.data(), input.size()) != 0;
    }
    EXPECT_GT(accepted, 0);
}

// The fuzz corpus's seeds go through the same entry point and are accepted.
TEST(StudioFile, TheFuzzSeedsAreValidModels) {
    for (const char* name : {"quad", "rigged_quad"}) {
        std::ifstream in(std::string(ORIBANE_SOURCE_DIR) + "/render/models/tests/fuzz/corpus/" + name, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_NE(st::ExerciseStudioFiles(bytes.data(), bytes.size()), 0u) << name;
    }
}

}  // namespace
