// The model store, catalog and unit through a real resource manager on a temporary folder (search path
// "STUDIO_PATH"), with the recording fake of the material system for the sprite materials.
#include "modelstore.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "engine/resourcemgr.h"
#include "enginesprite.h"
#include "fakes/fake_materialsystem.h"
#include "fakes/studio_builder.h"
#include "fakes/studio_started.h"
#include "fakes/studio_tree.h"
#include "library_load.h"
#include "studioengine.h"
#include "studiofile.h"

namespace {

namespace st = studiotest;

// Fixture whose helpers build model and mesh file images in memory. Each test writes them under
// names of its own choosing, so the name of a file and the name stored inside it can differ on
// purpose.
class ModelStoreTest : public StudioTreeTest {
protected:
    ModelStoreTest() : StudioTreeTest(false) {}
    // The first body part gets bodyPartModels copies of its first model. The frame count then
    // equals that number, which lets a test tell which of several candidate files was really read.
    static std::vector<uint8_t> Model(const std::string& internalName, int bodyPartModels = 1) {
        st::ModelDesc d = st::QuadModel(internalName);
        d.bodyParts[0].models.resize(size_t(bodyPartModels), d.bodyParts[0].models[0]);
        return st::BuildModel(d);
    }
    static std::vector<uint8_t> Mesh() { return st::BuildMesh(st::QuadMesh(1)); }
    // Units are made by BuildData (as the entities' BuildModel does); GetModel then finds them.
    static model_t* Get(const std::string& name) {
        // The result is dropped because a failed build shows up as a null from the look-up below.
        ModelStore::BuildData(name.c_str());
        return ModelCatalog::GetModel(name.c_str());
    }
};

TEST_F(ModelStoreTest, TheModFileComesBeforeTheMdlAndAnEmptyOneIsSkipped) {
    // The two files differ only in their model count, 3 against 1, so the frame count names the
    // file that won.
    Write("models/a.mod", Model("a.mdl", 3));
    Write("models/a.mdl", Model("a.mdl", 1));
    model_t* m = Get("models/a.mdl");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, MODEL_STUDIO);
    EXPECT_EQ(m->loadFlags & 1, 1);
    EXPECT_STREQ(m->pathID, "STUDIO_PATH");
    EXPECT_EQ(ModelCatalog::GetModelFrameCount(m), 3);  // the ".mod" file's body part

    // The ".mod" exists but has no bytes. The count of 2 can then come only from the ".mdl", so a
    // file being present is not enough to end the search.
    Write("models/b.mod", {});
    Write("models/b.mdl", Model("b.mdl", 2));
    model_t* b = Get("models/b.mdl");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ModelCatalog::GetModelFrameCount(b), 2);

    EXPECT_EQ(Get("models/missing.mdl"), nullptr);
    Write("models/c.xyz", Model("c.mdl"));
    EXPECT_EQ(Get("models/c.xyz"), nullptr);  // unknown extension
}

TEST_F(ModelStoreTest, TheMeshFileIsNamedByTheNameInsideTheModelFile) {
    // The file is a.mdl but calls itself b.mdl, and only b.vet is written. Hardware data can be
    // valid only if the mesh name comes from the inner name.
    Write("models/a.mdl", Model("b.mdl"));
    Write("models/b.vet", Mesh());
    model_t* m = Get("models/a.mdl");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->hardwareDataValid, 1);

    // ".dx80.vtx" when there is no ".vet"; no mesh file at all leaves the hardware data invalid.
    Write("models/c.mdl", Model("d.mdl"));
    Write("models/d.dx80.vtx", Mesh());
    EXPECT_EQ(Get("models/c.mdl")->hardwareDataValid, 1);
    Write("models/e.mdl", Model("nomesh.mdl"));
    model_t* e = Get("models/e.mdl");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hardwareDataValid, 0);
    // A mesh file that does not fit its model loads the model without hardware data.
    Write("models/f.mdl", Model("g.mdl"));
    std::vector<uint8_t> bad = Mesh();
    // One byte less is enough for the mesh to be refused. The model is still returned, so callers
    // must check hardwareDataValid and not just the pointer.
    bad.resize(bad.size() - 1);
    Write("models/g.vet", bad);
    EXPECT_EQ(Get("models/f.mdl")->hardwareDataValid, 0);
}

TEST_F(ModelStoreTest, AModelFileThatDoesNotValidateGivesNoModel) {
    std::vector<uint8_t> file = Model("a.mdl");
    // Only the bone count is changed in an otherwise good image, so the null result comes from
    // that one value.
    studio::SetI32(file.data(), studio::kHdrNumBones, 129);
    Write("models/a.mdl", file);
    EXPECT_EQ(Get("models/a.mdl"), nullptr);
}

TEST_F(ModelStoreTest, CatalogQueries) {
    st::ModelDesc d = st::QuadModel("q.mdl");
    d.bodyParts.push_back(d.bodyParts[0]);
    // Counts of 3 and 2 tell a product from a sum: the frame count expected below is 3 × 2 = 6,
    // not 5. The body part is copied before either list is resized.
    d.bodyParts[0].models.resize(3, d.bodyParts[0].models[0]);
    d.bodyParts[1].models.resize(2, d.bodyParts[1].models[0]);
    d.sequences.push_back(st::Sequence());
    d.animations.push_back(st::Animation());
    d.sequences[0].bbMin = {-1, -2, -3};
    d.sequences[0].bbMax = {1, 2, 3};
    d.sequences[1].bbMin = {-9, -9, -9};
    d.block = {7, 7, 7, 7};
    Write("models/q.mdl", st::BuildModel(d));
    model_t* m = Get("models/q.mdl");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ModelCatalog::GetModelFrameCount(m), 6);
    // With two sequences, -1 and 2 are out of range and get the bounds of sequence 0, the same as
    // asking for 0 itself.
    for (int seq : {-1, 2, 0}) {
        Vector mins, maxs;
        ModelCatalog::GetModelRenderBounds(m, seq, mins, maxs);
        EXPECT_EQ(mins.y, -2.0f) << seq;
        EXPECT_EQ(maxs.z, 3.0f) << seq;
    }
    Vector mins, maxs;
    ModelCatalog::GetModelRenderBounds(m, 1, mins, maxs);
    EXPECT_EQ(mins.x, -9.0f);
    const uint8_t* block = static_cast<const uint8_t*>(ModelCatalog::GetHeaderBlock(m));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[3], 7);
    EXPECT_EQ(ModelCatalog::GetModelType(m), MODEL_STUDIO);
    // IsFlag1 is false here although a loaded model has bit 0 of loadFlags set, so it does not
    // report that bit.
    EXPECT_FALSE(ModelCatalog::IsFlag1(m) || ModelCatalog::IsFlag8(m));
    EXPECT_EQ(ModelCatalog::GetModelRadius(m), 0.0f);

    // With no body parts the product has no factors and the frame count is 1, not 0. No block was
    // given either, so GetHeaderBlock returns null.
    Write("models/none.mdl", st::BuildModel([] {
              st::ModelDesc e = st::QuadModel("none.mdl");
              e.bodyParts.clear();
              return e;
          }()));
    model_t* none = Get("models/none.mdl");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(ModelCatalog::GetModelFrameCount(none), 1);
    EXPECT_EQ(ModelCatalog::GetHeaderBlock(none), nullptr);

    // A null model is a legal argument for these queries, each with its own fallback. The frame
    // count is 1, as for a model without body parts, while the type is -1.
    EXPECT_STREQ(ModelCatalog::GetModelName(nullptr), "?");
    EXPECT_EQ(ModelCatalog::GetModelType(nullptr), -1);
    EXPECT_EQ(ModelCatalog::GetModelFrameCount(nullptr), 1);
    EXPECT_EQ(ModelCatalog::GetStudioHeader(nullptr), nullptr);
    EXPECT_EQ(ModelCatalog::AddModelRef(nullptr), 0);
}

TEST(SpriteNames, MaterialNamesAreNormalised) {
    struct Case {
        const char* model;
        const char* material;
    };
    // The "materials" folder is dropped whatever its letter case and with either slash, and the
    // rest keeps its case. The last case has no ".vmt" ending, and there the folder stays:
    // "materials/glow" comes back unchanged.
    for (const Case& c : {Case{"Materials/Fx/Glow.VMT", "Fx/Glow"}, Case{"materials\\fx/glow.vmt", "fx/glow"},
                          Case{"fx/glow.vmt", "fx/glow"}, Case{"glow.vmt", "glow"}, Case{"materials/glow", "materials/glow"}}) {
        char out[260];
        NormalizeSpriteMaterialName(c.model, out, sizeof out);
        EXPECT_STREQ(out, c.material) << c.model;
    }
}

TEST_F(ModelStoreTest, AMaterialSpriteHoldsOneMaterialReferenceWhileLoaded) {
    FakeMaterialSystem& ms = m_Services.ms;
    // The material is registered under the normalised name, while the model file below keeps its
    // folder and ending.
    ms.AddMaterialFile("Fx/Glow");
    // The resource manager asks for a file of the name: the sprite's model name needs one.
    Write("Materials/Fx/Glow.VMT", {'x'});
    model_t* m = Get("Materials/Fx/Glow.VMT");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, MODEL_MATERIAL_SPRITE);
    EXPECT_EQ(ModelCatalog::GetModelFrameCount(m), 1);
    ASSERT_NE(m->sprite, nullptr);
    EXPECT_STREQ(m->sprite->GetMaterialName(), "Fx/Glow");
    // The purge must give back exactly the one reference the sprite took. The record m outlives
    // its sprite, which is why m->sprite can still be read afterwards.
    EXPECT_EQ(ms.Material("Fx/Glow")->refs(), 1);
    ModelCatalog::PurgeModels();
    EXPECT_EQ(ms.Material("Fx/Glow")->refs(), 0);
    EXPECT_EQ(m->sprite, nullptr);
}

TEST_F(ModelStoreTest, ReferencesAndPurgeKeepTheRecordAndReloadItsData) {
    Write("models/a.mdl", Model("a.mdl"));
    Write("models/a.vet", Mesh());
    ASSERT_EQ(ModelStore::BuildData("models/a.mdl"), 1);
    model_t* m = ModelCatalog::GetModel("models/a.mdl");
    ASSERT_NE(m, nullptr);
    // The reference is taken through the record but released by name.
    EXPECT_EQ(ModelCatalog::AddModelRef(m), 1);
    ModelCatalog::ReleaseModel("models/a.mdl");

    // The material system's release callback purges every model's data; the record stays, so holders of the
    // pointer read load flags 0 instead of freed memory.
    ModelCatalog::PurgeModels();
    EXPECT_EQ(m->loadFlags, 0);
    EXPECT_EQ(m->studioData, nullptr);
    EXPECT_EQ(m->hardwareDataValid, 0);
    // The next look-up loads the data again into the same record.
    EXPECT_EQ(ModelCatalog::GetModel("models/a.mdl"), m);
    EXPECT_EQ(m->loadFlags & 1, 1);
    EXPECT_NE(m->studioData, nullptr);
    EXPECT_EQ(m->hardwareDataValid, 1);
    // The header reloads on demand too.
    ModelCatalog::PurgeModels();
    // Nothing looks the model up between the purge and this call, so GetStudioHeader itself has to
    // bring the data back.
    EXPECT_NE(ModelCatalog::GetStudioHeader(m), nullptr);
}

TEST_F(ModelStoreTest, NamesOf64CharactersOrMoreAreRefused) {
    // The folder counts towards the limit: 7 + 53 + 4 = 64 is refused, and 7 + 52 + 4 = 63 below
    // is the longest name accepted.
    const std::string longName = "models/" + std::string(53, 'n') + ".mdl";  // 64 characters
    Write(longName, Model("x.mdl"));
    EXPECT_EQ(Get(longName), nullptr);
    const std::string fits = "models/" + std::string(52, 'n') + ".mdl";  // 63
    Write(fits, Model("x.mdl"));
    ASSERT_NE(Get(fits), nullptr);
    // The record keeps the whole name, with nothing cut off at the limit.
    EXPECT_EQ(Get(fits)->name, fits);
}

TEST_F(ModelStoreTest, WithoutAResourceManagerNothingIsLoaded) {
    Write("models/a.mdl", Model("a.mdl"));
    // The manager goes away after the file is written, so the failures below are not caused by a
    // missing file. The release and the purge return nothing to check; they only have to come
    // back.
    TheStudioEngine().ReleaseResourceMgr();
    EXPECT_EQ(ModelCatalog::GetModel("models/a.mdl"), nullptr);
    EXPECT_EQ(ModelStore::BuildData("models/a.mdl"), 0);
    ModelCatalog::ReleaseModel("models/a.mdl");
    ModelCatalog::PurgeModels();
}

TEST(StudioModelUnit, ItsClassRecordDerivesFromTheResourceUnit) {
    // The unit is made directly, without a manager or a file. Its length is 0 because creating it
    // reads no data, and the caller must delete it.
    ResourceUnit* unit = CreateStudioModelUnit("models/x.mdl", "STUDIO_PATH");
    ASSERT_NE(unit, nullptr);
    EXPECT_STREQ(unit->GetClass()->m_pName, "StudioModelUnit");
    EXPECT_EQ(unit->GetClass()->m_pBaseClass, &ResourceUnit::classResourceUnit);
    EXPECT_EQ(unit->m_nLength, 0);
    delete unit;
    EXPECT_EQ(CreateStudioModelUnit(nullptr, nullptr), nullptr);
}

}  // namespace
