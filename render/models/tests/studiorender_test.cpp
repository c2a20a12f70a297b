// The studio renderer's loading against the recording fake of the material system: static meshes per strip group,
// triangle counts, material resolution through folders and replacements, header and mouth flags, the LOD metric,
// the model statistics, and an unload that leaves no mesh or reference behind.
#include "studiorender.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/utlbuffer.h"
#include "fakes/fake_materialsystem.h"
#include "fakes/studio_builder.h"
#include "studiofile.h"

namespace {

namespace st = studiotest;
using namespace studio;

// Builds model and mesh files in memory, loads them into a studio renderer attached to a fake
// material system, and checks the results from both sides: the hardware data that was filled, and
// the meshes and reference counts the fake recorded. Loading also writes mesh ids and flags into
// the model bytes, so the tests pass a writable vector and read the same one back afterwards.
// Materials are set up in the fake before the load, which looks them up by name. Each test whose
// load succeeds ends by unloading the model.
class StudioRenderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Render.Init(&m_Ms, nullptr)); }
    // Only the model is validated here, so a test can pass a damaged mesh file and see the loader
    // itself refuse it. A failed validation is recorded, but the load still runs and its result is
    // returned.
    bool Load(std::vector<uint8_t>& model, const std::vector<uint8_t>& mesh) {
        EXPECT_TRUE(ValidateStudioModel(model.data(), model.size()));
        return m_Render.LoadModel(reinterpret_cast<studiohdr_t*>(model.data()), model.size(), mesh.data(), mesh.size(),
                                  &m_Hw);
    }
    // The header is a view into the vector's own storage, so resizing the vector would leave the
    // pointer dangling.
    studiohdr_t* Hdr(std::vector<uint8_t>& model) { return reinterpret_cast<studiohdr_t*>(model.data()); }

    FakeMaterialSystem m_Ms;
    CStudioRender m_Render;
    studiohwdata_t m_Hw;
};

TEST(StudioRender, StripTriangleCounts) {
    const uint16_t strip[] = {0, 1, 2, 2, 3, 4, 5};
    // Seven indices give five overlapping windows as a strip; (0,1,2), (2,3,4) and (3,4,5) remain.
    EXPECT_EQ(StripTriangleCount(strip, 7, true), 3);  // (1,2,2) and (2,2,3) are degenerate
    // Read as a list, only whole groups of three count: (0,1,2) and (2,3,4), with the last index
    // left over.
    EXPECT_EQ(StripTriangleCount(strip, 7, false), 2);
    EXPECT_EQ(StripTriangleCount(strip, 2, true), 0);
}

TEST_F(StudioRenderTest, EveryStripGroupBecomesAStaticMeshOfItsIndices) {
    st::ModelDesc d = st::QuadModel();
    d.bodyParts.push_back(d.bodyParts[0]);
    // Body part 1 now has two meshes and body part 0 has one. The mesh file must mirror this, so
    // the loop below adds one mesh to each LOD of body part 1.
    d.bodyParts[1].models[0].meshes.push_back(st::Mesh());
    std::vector<uint8_t> model = st::BuildModel(d);
    st::MeshDesc md = st::QuadMesh(2);
    md.bodyParts.push_back(md.bodyParts[0]);
    for (auto& lod : md.bodyParts[1].models[0].lods) {
        st::StripGroup g;
        g.vertexIds = {3, 2, 1, 0, 2};
        // These indices select entries of vertexIds, not vertices of the model: index 0 means
        // vertex 3, and index 4 means vertex 2.
        g.indices = {0, 1, 2, 2, 3, 4, 4};
        st::Strip s;
        s.numIndices = 7;
        s.numVerts = 5;
        s.flags = STRIP_IS_TRISTRIP;
        // Each pair is a hardware slot and a bone. The negative bone in the third pair ends the
        // list, so the valid-looking fourth pair must not be loaded.
        s.changes = {{0, 0}, {3, 0}, {1, -1}, {2, 0}};
        g.strips = {s};
        g.flags = STRIPGROUP_IS_HWSKINNED;
        lod.meshes.push_back({{g}});
    }
    ASSERT_TRUE(Load(model, st::BuildMesh(md)));
    EXPECT_EQ(m_Hw.numMeshIds, 3);
    // Mesh ids in body part, model, mesh order, written into the image.
    const uint8_t* m1 = Model(BodyPart(Hdr(model), 1), 0);
    EXPECT_EQ(I32(Mesh(Model(BodyPart(Hdr(model), 0), 0), 0), kMeshId), 0);
    EXPECT_EQ(I32(Mesh(m1, 0), kMeshId), 1);
    EXPECT_EQ(I32(Mesh(m1, 1), kMeshId), 2);

    ASSERT_EQ(m_Hw.NumLODs(), 2);
    EXPECT_EQ(m_Ms.meshes.size(), 6u);  // 3 strip groups × 2 LODs
    EXPECT_EQ(m_Hw.lods[1].switchPoint, 10.0f);
    const StudioStripGroup& quad = m_Hw.lods[0].meshes[0].stripGroups[0];
    ASSERT_NE(quad.mesh, nullptr);
    EXPECT_EQ(static_cast<FakeRenderMesh*>(quad.mesh)->indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(quad.stripTriangles, std::vector<int32_t>{2});
    // The quad's four ids are followed by four copies of the last one, which brings the list to
    // eight entries.
    EXPECT_EQ(quad.vertexIds, (std::vector<int16_t>{0, 1, 2, 3, 3, 3, 3, 3}));
    EXPECT_EQ(quad.flags, 0);
    // A LOD's meshes are indexed by mesh id across body parts, so 2 is the second mesh of body
    // part 1, the one with the triangle strip.
    const StudioStripGroup& strip = m_Hw.lods[1].meshes[2].stripGroups[0];
    EXPECT_EQ(strip.flags, 2);
    EXPECT_EQ(strip.stripTriangles, std::vector<int32_t>{2});  // (1,2,2), (2,2,3) and (3,4,4) are degenerate
    // Vertex 2 is the last of this group's five ids, so the check holds whether or not copies of
    // it follow.
    EXPECT_EQ(strip.vertexIds.back(), 2);
    ASSERT_EQ(strip.strips.size(), 1u);
    ASSERT_EQ(strip.strips[0].boneStateChanges.size(), 2u);  // the walk stops at the negative bone
    EXPECT_EQ(strip.strips[0].boneStateChanges[1].hardwareSlot, 3);
    EXPECT_EQ(m_Hw.lods[0].meshes[1].stripGroups.size(), 1u);

    m_Render.UnloadModel(&m_Hw);
    EXPECT_TRUE(m_Ms.meshes.empty());
    EXPECT_EQ(m_Hw.NumLODs(), 0);
}

TEST_F(StudioRenderTest, MaterialsAreFoundThroughTheFoldersAndTheLodReplacements) {
    st::ModelDesc d = st::QuadModel();
    d.textures = {"skin", "eyes", "mouth"};
    d.folders = {"models/a/", "models/b/"};
    // All the bits the load decides start out set, so the check after it can tell a cleared bit
    // from one that was never set. 0x10 is the control that must survive.
    d.flags = 0x2 | 0x20 | 0x80 | 0x10;
    std::vector<uint8_t> model = st::BuildModel(d);
    st::MeshDesc md = st::QuadMesh(2);
    // Only LOD 1 replaces material 0, so LOD 0 must keep the plain skin.
    md.replacements[1] = {{0, "skin_far"}};
    // The skin exists only in the second folder, so the search has to go on after a miss in the
    // first.
    m_Ms.AddMaterialFile("models/b/skin");
    m_Ms.AddMaterialFile("models/a/skin_far");
    m_Ms.AddMaterialFile("models/a/mouth");
    ASSERT_TRUE(Load(model, st::BuildMesh(md)));

    FakeMaterial* skin = m_Ms.Material("models/b/skin");
    FakeMaterial* far = m_Ms.Material("models/a/skin_far");
    ASSERT_NE(skin, nullptr);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(m_Hw.lods[0].materials[0], skin);
    EXPECT_EQ(m_Hw.lods[1].materials[0], far);
    EXPECT_EQ(m_Hw.lods[0].materials[1], &m_Ms.ErrorMaterial());  // no folder has it
    // One reference is held per LOD that uses a material. The skin serves LOD 0 alone and counts
    // 1, the mouth serves both LODs and counts 2, and the error material stands in for the eyes in
    // both, also 2.
    EXPECT_EQ(skin->refs(), 1);
    EXPECT_EQ(m_Ms.Material("models/a/mouth")->refs(), 2);
    EXPECT_EQ(m_Ms.ErrorMaterial().refs(), 2);
    // The flags the materials decide are cleared; the others stay.
    EXPECT_EQ(HdrInt(Hdr(model), kHdrFlags), 0x10);

    m_Render.UnloadModel(&m_Hw);
    EXPECT_EQ(skin->refs(), 0);
    EXPECT_EQ(far->refs(), 0);
    EXPECT_EQ(m_Ms.ErrorMaterial().refs(), 0);
}

TEST_F(StudioRenderTest, HeaderAndMouthFlagsComeFromTheMaterials) {
    st::ModelDesc d = st::QuadModel();
    d.textures = {"lit", "bump", "flatbump", "mouth"};
    std::vector<uint8_t> model = st::BuildModel(d);
    for (const char* n : {"models/lit", "models/bump", "models/flatbump", "models/mouth"}) m_Ms.AddMaterialFile(n);
    // Made before the load, so their properties are set when it looks them up.
    bool found;
    auto make = [&](const char* n) { return static_cast<FakeMaterial*>(m_Ms.FindMaterial(n, &found, false)); };
    make("models/lit")->flags2Bit5 = true;
    FakeMaterial* bump = make("models/bump");
    bump->flags2Bit6 = true;
    bump->shaderParams = true;
    bump->vars["$bumpmap"].type = MATERIAL_VAR_TYPE_TEXTURE;
    make("models/flatbump")->vars["$bumpmap"].type = MATERIAL_VAR_TYPE_TEXTURE;  // no flags-2 bit 6
    // The lambda is called at once, so the map receives a finished string variable, not a
    // function.
    make("models/mouth")->vars["$clientShader"] = [] {
        FakeMaterialVar v;
        v.type = MATERIAL_VAR_TYPE_STRING;
        v.text = "mouthShader";
        return v;
    }();
    // Having a $clientShader variable is not enough to be flagged as a mouth; this one has a
    // different text and must stay 0.
    make("models/lit")->vars["$clientShader"].text = "OtherShader";
    ASSERT_TRUE(Load(model, st::BuildMesh(st::QuadMesh(1))));
    EXPECT_EQ(HdrInt(Hdr(model), kHdrFlags), 0x2 | 0x20 | 0x80);
    // One entry per texture in the model's order; the mouth is the fourth.
    EXPECT_EQ(m_Hw.lods[0].mouthFlags, (std::vector<int>{0, 0, 0, 1}));
    // Recomputed from the materials as they are now.
    m_Ms.Material("models/lit")->flags2Bit5 = false;
    m_Ms.Material("models/bump")->shaderParams = false;
    m_Render.RecomputeModelFlags(Hdr(model), &m_Hw);
    // Losing the two properties drops 0x2 and 0x20. The bump map and its flags-2 bit are
    // unchanged, and 0x80 stays.
    EXPECT_EQ(HdrInt(Hdr(model), kHdrFlags), 0x80);
    m_Render.UnloadModel(&m_Hw);
}

TEST_F(StudioRenderTest, UnreadableFilesAreRefused) {
    std::vector<uint8_t> model = st::BuildModel(st::QuadModel());
    EXPECT_FALSE(m_Render.LoadModel(Hdr(model), model.size(), nullptr, 0, &m_Hw));
    EXPECT_EQ(m_Hw.numMeshIds, 1);  // the meshes are numbered first
    // The model bytes fill the mesh argument only to make it non-null; the missing header alone
    // must cause the refusal.
    EXPECT_FALSE(m_Render.LoadModel(nullptr, 0, model.data(), model.size(), &m_Hw));
    std::vector<uint8_t> mesh = st::BuildMesh(st::QuadMesh(1));
    // A single missing byte at the end is enough for refusal, and the checks below show that no
    // mesh or LOD is left from the attempt.
    mesh.resize(mesh.size() - 1);
    EXPECT_FALSE(Load(model, mesh));
    EXPECT_TRUE(m_Ms.meshes.empty());
    EXPECT_EQ(m_Hw.NumLODs(), 0);
}

TEST_F(StudioRenderTest, LodForMetric) {
    // LOD selection is tested on hardware data holding nothing but switch points, so no model has
    // to be loaded.
    auto lods = [](std::vector<float> switches) {
        studiohwdata_t hw;
        for (float s : switches) {
            StudioLODData lod;
            lod.switchPoint = s;
            hw.lods.push_back(lod);
        }
        return hw;
    };
    struct Case {
        std::vector<float> switches;
        float metric;
        int lod;
    };
    // A smaller metric selects a coarser LOD: with switches 0, 10 and 50, metric 100 gives LOD 0,
    // 5 gives 1 and 1 gives 2. A metric of 0 and an empty LOD list both fall back to LOD 0.
    const Case cases[] = {
        {{0, 10, 50}, 100, 0}, {{0, 10, 50}, 5, 1}, {{0, 10, 50}, 1, 2}, {{0, 10, 50}, 0, 0},
        {{0, 10, -1}, 1, 1},   // the special last LOD is never chosen by its switch value
        {{0, 10, -1}, 50, 0}, {{}, 3, 0}, {{0}, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_Render.GetLODForMetric(lods(c.switches), c.metric), c.lod) << c.metric;
    }
    studiohwdata_t hw = lods({0, 10});
    m_Render.SetLODSwitchValue(hw, 1, 20);
    EXPECT_EQ(m_Render.GetLODSwitchValue(hw, 1), 20.0f);
    // An index past the last LOD reads as 0 instead of reaching outside the list.
    EXPECT_EQ(m_Render.GetLODSwitchValue(hw, 5), 0.0f);
}

TEST_F(StudioRenderTest, PrintModelStatsFillsTheTotalsWithOrWithoutABuffer) {
    st::ModelDesc d = st::QuadModel();
    d.bodyParts[0].models.push_back(d.bodyParts[0].models[0]);
    std::vector<uint8_t> model = st::BuildModel(d);
    m_Ms.AddMaterialFile("models/quad");
    bool found;
    FakeMaterial* quad = static_cast<FakeMaterial*>(m_Ms.FindMaterial("models/quad", &found, false));
    quad->passes = 3;
    quad->textureMemory = 4096;
    st::MeshDesc md = st::QuadMesh(1);
    // The mesh file needs the same two models in its body part as the model file.
    md.bodyParts[0].models.push_back(md.bodyParts[0].models[0]);
    ASSERT_TRUE(Load(model, st::BuildMesh(md)));
    DrawModelInfo info;
    info.header = Hdr(model);
    info.hardwareData = &m_Hw;
    info.modelIndex = 3;  // 3 mod 2: the second model
    const StudioModelStats quiet = m_Render.PrintModelStats(info, nullptr);
    EXPECT_EQ(quiet.textureMemory, 4096);
    // Two triangles in three passes make 6. Counting both models of the body part would give 12,
    // so this also shows that only the selected one is counted.
    EXPECT_EQ(quiet.trianglePasses, 2 * 3);
    CUtlBuffer text(0, 0, CUtlBuffer::TEXT_BUFFER);
    const StudioModelStats loud = m_Render.PrintModelStats(info, &text);
    EXPECT_EQ(loud.textureMemory, quiet.textureMemory);
    EXPECT_EQ(loud.trianglePasses, quiet.trianglePasses);
    // The string takes its length from the write position, so it does not depend on a terminator
    // in the buffer.
    const std::string s(static_cast<const char*>(text.Base()), size_t(text.TellPut()));
    EXPECT_NE(s.find("\tmaterial: models/quad\n\t\tnumPasses: 3\n\t\ttexture memory: 4096\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\t\tswskinned tris: 2 bone changes: 0 bones/strip: 1\n"), std::string::npos) << s;
    m_Render.UnloadModel(&m_Hw);
}

}  // namespace
