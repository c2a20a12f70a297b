// Render targets, frame-buffer copies, the screen-space quad and the bloom pass, against a shader API with texture
// memory and a mesh that keeps what the builder wrote: which target is current and its size, the copy that keeps the
// texture's alpha and stays inside both images, the quad's corners for 640 x 480, the exported getters around a
// device restore, and the bloom sequence with the viewport given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"
#include "fakes/texture_memory_shaderapi.h"
#include "materialsystem.h"
#include "materialsystem/imesh.h"
#include "materialsystem/rendertargets.h"
#include "matsys_globals.h"
#include "stub_objects.h"

namespace {

// A texture that logs what the material system asks of it into a shared call list.
class TargetTexture : public StubTexture {
public:
    TargetTexture(const char* name, std::vector<std::string>* log, bool renderTarget, int width, int height)
        : StubTexture(name), log(log), renderTarget(renderTarget) {
        // The parameters hide the inherited members of the same name, so the assignments need
        // this->.
        this->width = width;
        this->height = height;
    }
    // Borrowed, not owned. The tests pass the shader API's own call list, so texture, mesh and
    // device calls land in one sequence and their relative order can be checked.
    std::vector<std::string>* log;
    bool renderTarget;
    int handle = 0;
    // A negative value means the device image has the same size as the texture reports. Setting
    // only one of the two changes just that side: a 256 x 128 texture with actualWidth 200 is 200
    // x 128.
    int actualWidth = -1;
    int actualHeight = -1;
    int GetActualWidth() override { return actualWidth < 0 ? width : actualWidth; }
    int GetActualHeight() override { return actualHeight < 0 ? height : actualHeight; }
    int GetTextureHandle(int) override { return handle; }
    // The attempt is logged even when it is refused, so a test can see that the texture was asked
    // before the back buffer was chosen.
    bool SetAsRenderTarget() override {
        log->push_back(name + ".SetAsRenderTarget");
        return renderTarget;
    }
    bool IsRenderTarget() override { return renderTarget; }
    // Only logs, and no pixels move. The pixel tests go through the material system's own copy,
    // which reaches the texture memory by handle.
    void CopyFrameBufferToTexture() override { log->push_back(name + ".CopyFrameBufferToTexture"); }
};

// A dynamic mesh that hands the builder room for four vertices and six indices and logs its calls.
class CapturingMesh : public IRenderMesh {
public:
    explicit CapturingMesh(std::vector<std::string>* log) : log(log) {}
    std::vector<std::string>* log;
    float positions[4][3] = {};
    float texCoords[4][2] = {};
    unsigned short indices[6] = {};
    // Common dumping ground for the normals, the colours and texture coordinate sets 1 to 3. They
    // may overwrite each other, since the tests read only positions, the first coordinate set and
    // the calls.
    unsigned char scratch[64] = {};

    void Log(const std::string& text) { log->push_back("mesh." + text); }
    int LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override {
        Log("LockMesh(" + std::to_string(vertexCount) + ", " + std::to_string(indexCount) + ")");
        // Starts from a default description, so that nothing the caller left in it survives. Only
        // the position and the first coordinate set are then given a stride here.
        desc = MeshLockDesc();
        desc.positionStride = sizeof(positions[0]);
        desc.position = &positions[0][0];
        desc.texCoordStride[0] = sizeof(texCoords[0]);
        desc.texCoord[0] = &texCoords[0][0];
        desc.normal = reinterpret_cast<float*>(scratch);
        desc.color = scratch;
        for (int i = 1; i < 4; ++i) desc.texCoord[i] = reinterpret_cast<float*>(scratch);
        desc.indices = indices;
        return 0;
    }
    void UnlockMesh(int vertexCount, int indexCount, MeshLockDesc&) override {
        Log("UnlockMesh(" + std::to_string(vertexCount) + ", " + std::to_string(indexCount) + ")");
    }
    void ModifyBegin(int, int, int, int, MeshLockDesc&) override {}
    void ModifyEnd() override {}
    void GenerateSequentialIndexBuffer(unsigned short*, int, int) override { Log("GenerateSequentialIndexBuffer"); }
    void GenerateQuadIndexBuffer(unsigned short* out, int count, int firstVertex) override {
        Log("GenerateQuadIndexBuffer(" + std::to_string(count) + ")");
        // Two triangles sharing the edge from corner 0 to corner 2. With firstVertex 4 the indices
        // become 4, 5, 6, 4, 6, 7. The loop stops at six entries, the size of both this table and
        // the mesh's index array, whatever count is asked for.
        const unsigned short quad[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < count && i < 6; ++i) out[i] = static_cast<unsigned short>(firstVertex + quad[i]);
    }
    void GeneratePolygonIndexBuffer(unsigned short*, int, int) override {}
    void GenerateLineStripIndexBuffer(unsigned short*, int, int) override {}
    void GenerateLineLoopIndexBuffer(unsigned short*, int, int) override {}
    int NumVertices() override { return 4; }
    void SetPrimitiveType(int type) override { Log("SetPrimitiveType(" + std::to_string(type) + ")"); }
    void DrawPrimitiveList(const MeshIndexRange*, int) override {}
    void Draw(int firstIndex, int indexCount) override {
        Log("Draw(" + std::to_string(firstIndex) + ", " + std::to_string(indexCount) + ")");
    }
    void SetColorMesh(IRenderMesh*) override {}
    void CopyToMeshBuilder(int, int, int, int, int, CMeshBuilder&) override {}
    // Logged so that a test can name it and show that it was not called.
    void Spew(int, int, const MeshLockDesc&) override { Log("Spew"); }
    void CheckLockedData(int, int, int) override {}
    void MeshBuilderDone(CMeshBuilder&) override { Log("MeshBuilderDone"); }
    void BeginPass() override {}
    void RenderPass() override {}
    VertexFormat GetVertexFormat() override { return VERTEX_POSITION; }
    bool HasColorMesh() override { return false; }
    void SetVertexFormat(VertexFormat) override {}
    void SetMaterial(IMaterial*) override {}
    int GetPrimitiveType() override { return 0; }
};

class MeshShaderAPI : public TextureMemoryShaderAPI {
public:
    // The call list belongs to a base class, which is constructed before this member, so its
    // address is already valid here.
    CapturingMesh mesh{&calls};
    IRenderMesh* GetDynamicMesh(IMaterial* material, bool buffered, IRenderMesh* vertexOverride,
                                IRenderMesh* indexOverride) override {
        // Called for the log entry that the tests look for. The mesh it returns is dropped in
        // favour of the capturing one.
        TextureMemoryShaderAPI::GetDynamicMesh(material, buffered, vertexOverride, indexOverride);
        return &mesh;
    }
};

class RenderTargetTest : public ::testing::Test {
protected:
    // The globals are reset first and then pointed at this fixture's fakes, so nothing set by an
    // earlier test remains. The restore has to come after that, since it runs against these
    // globals.
    void SetUp() override {
        MatSysGlobals() = MaterialSystemGlobals();
        MatSysGlobals().shaderAPI = &m_Api;
        MatSysGlobals().textureManager = &m_Textures;
        MatSysGlobals().errorTexture = &m_Textures.error;
        // The library's getters forget the textures of earlier tests, as after a device restore.
        MaterialSystemObject().RestoreDeviceObjects();
        // Drops whatever the restore logged, so each test starts with an empty list.
        m_Api.ClearCalls();
    }
    void TearDown() override {
        // Both systems go back to the back buffer while the shader API is still in the globals,
        // because leaving a target makes a device call. The second system is not a member of this
        // fixture, so a target left there would carry over into the next test.
        m_System.SetRenderTarget(nullptr);
        MaterialSystemObject().SetRenderTarget(nullptr);
        MatSysGlobals() = MaterialSystemGlobals();
    }
    // Picks the calls with the given names out of the full list and keeps their order. Naming a
    // call that is expected not to happen is how a test proves its absence.
    std::vector<std::string> Log(std::initializer_list<const char*> names) const { return m_Api.CallsNamed(names); }

    // Members are destroyed in reverse order, so the material system and the texture manager go
    // before the API they work with.
    MeshShaderAPI m_Api;
    NamedTextureManager m_Textures;
    CMaterialSystem m_System;
};

TEST_F(RenderTargetTest, CurrentTargetAndItsSize) {
    m_Api.windowWidth = 800;  // the window's client area, not the back buffer's 640 x 480
    m_Api.windowHeight = 600;
    TargetTexture target("target", &m_Api.calls, true, 256, 128);
    // Only the width differs from the reported size, so the expected 200 x 128 shows that the
    // target's size comes from the device image.
    target.actualWidth = 200;
    TargetTexture plain("plain", &m_Api.calls, false, 64, 64);
    int w = 0, h = 0;

    m_System.SetRenderTarget(nullptr);  // already the back buffer
    // Choosing the target that is already current makes no device call at all.
    EXPECT_TRUE(m_Api.calls.empty());
    m_System.GetRenderTargetDimensions(&w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(800, 600));

    m_System.SetRenderTarget(&target);
    m_System.SetRenderTarget(&target);  // already current
    EXPECT_EQ(m_System.GetRenderTarget(), &target);
    m_System.GetRenderTargetDimensions(&w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(200, 128));
    m_System.SetRenderTarget(nullptr);
    EXPECT_EQ(m_System.GetRenderTarget(), nullptr);
    m_System.SetRenderTarget(&plain);  // not a render target: the back buffer
    EXPECT_EQ(m_System.GetRenderTarget(), nullptr);
    // Five changes of target leave four entries. The repeated choice of target adds nothing, null
    // sends the device back to its back buffer, and plain is asked first and only then replaced by
    // the back buffer.
    EXPECT_EQ(Log({"target.SetAsRenderTarget", "plain.SetAsRenderTarget", "SetRenderTarget"}),
              (std::vector<std::string>{"target.SetAsRenderTarget", "SetRenderTarget(-1, -1)",
                                        "plain.SetAsRenderTarget", "SetRenderTarget(-1, -1)"}));

    m_System.CopyRenderTargetToTexture(&target);
    // A null texture is skipped, so the last call in the list is still the copy into target.
    m_System.CopyRenderTargetToTexture(nullptr);
    EXPECT_EQ(m_Api.calls.back(), "target.CopyFrameBufferToTexture");
}

TEST_F(RenderTargetTest, ScreenSpaceQuadFor640By480) {
    StubMaterial material("quad");
    m_System.DrawScreenSpaceQuad(&material);
    EXPECT_EQ(m_System.GetCurrentMaterial(), &material);
    EXPECT_EQ(Log({"BindMaterial", "GetDynamicMesh"}).size(), 2u);
    // Spew is asked for but missing from the expected list, so the quad must be built without it.
    // The indices are generated before the builder is done, and the draw comes only after the
    // unlock.
    EXPECT_EQ(
        Log({"mesh.SetPrimitiveType", "mesh.LockMesh", "mesh.GenerateQuadIndexBuffer", "mesh.MeshBuilderDone",
             "mesh.Spew", "mesh.UnlockMesh", "mesh.Draw"}),
        (std::vector<std::string>{"mesh.SetPrimitiveType(2)", "mesh.LockMesh(4, 6)", "mesh.GenerateQuadIndexBuffer(6)",
                                  "mesh.MeshBuilderDone", "mesh.UnlockMesh(4, 6)", "mesh.Draw(-1, 0)"}));
    const CapturingMesh& mesh = m_Api.mesh;
    // The corners run bottom left, top left, top right, bottom right, with the whole target
    // spanning -1 to 1. The vertical texture coordinate runs the other way: 1 at the bottom, near
    // 0 at the top.
    const float expectedPositions[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    // The left and top coordinates start at one over the size, 0.0015625 and about 0.0020833,
    // while the right and bottom ones are exactly 1.
    const float left = 1.0f / 640, top = 1.0f / 480;
    const float expectedTexCoords[4][2] = {{left, 1}, {left, top}, {1, top}, {1, 1}};
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(mesh.positions[v][0], expectedPositions[v][0]);
        EXPECT_EQ(mesh.positions[v][1], expectedPositions[v][1]);
        EXPECT_EQ(mesh.positions[v][2], 0.0f);
        // These come from a division, so they are compared with a small tolerance, unlike the
        // exact corner positions.
        EXPECT_FLOAT_EQ(mesh.texCoords[v][0], expectedTexCoords[v][0]);
        EXPECT_FLOAT_EQ(mesh.texCoords[v][1], expectedTexCoords[v][1]);
    }
    EXPECT_EQ(Log({"MatrixMode", "LoadMatrix", "LoadIdentity"}).size(), 0u);  // no matrix is set
}

// Adds one texture and one frame with known contents. Every texel and pixel carries its own
// coordinates, so a shifted, swapped or overlong copy shows up as a wrong number and not just as a
// difference.
class FrameCopyTest : public RenderTargetTest {
protected:
    // A w x h texture whose texel (x, y) is (x, y, 7) with alpha 16 y + x, and a frame whose pixel (x, y) is
    // (100 + x, 200 + y, 50).
    void Make(int textureW, int textureH, int frameW, int frameH) {
        m_Api.CreateTexture(5000, textureW, textureH, IMAGE_FORMAT_BGRA8888, 1, 1, 0);
        auto& t = m_Api.textures.at(5000);
        for (int y = 0; y < textureH; ++y) {
            for (int x = 0; x < textureW; ++x) {
                uint8_t* p = t.Texel(x, y);
                // The texture's bytes are stored blue, green, red, alpha, so x goes to the third
                // byte and y to the second.
                p[0] = 7;
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(x);
                p[3] = static_cast<uint8_t>(16 * y + x);
            }
        }
        // The frame that can be read and the back buffer's size are set together. The failed-read
        // test later changes only the first.
        m_Api.frameWidth = m_Api.backBufferWidth = frameW;
        m_Api.frameHeight = m_Api.backBufferHeight = frameH;
        // Three bytes per pixel in the order red, green, blue, the reverse of the texture's colour
        // order. The copy therefore has to swap the channels.
        m_Api.frame.resize(static_cast<size_t>(frameW) * frameH * 3);
        for (int y = 0; y < frameH; ++y) {
            for (int x = 0; x < frameW; ++x) {
                uint8_t* p = &m_Api.frame[(static_cast<size_t>(y) * frameW + x) * 3];
                p[0] = static_cast<uint8_t>(100 + x);
                p[1] = static_cast<uint8_t>(200 + y);
                p[2] = 50;
            }
        }
        m_Texture.width = textureW;
        m_Texture.height = textureH;
        m_Texture.handle = 5000;
    }
    // Red, green, blue, alpha of texel (x, y).
    std::vector<int> Texel(int x, int y) {
        // Undoes the stored byte order, so the expected values can be written as red, green, blue,
        // alpha.
        const uint8_t* p = m_Api.textures.at(5000).Texel(x, y);
        return {p[2], p[1], p[0], p[3]};
    }
    // Has no size or handle until Make fills them in, so each test must call Make before copying.
    TargetTexture m_Texture{"copy", &m_Api.calls, true, 0, 0};
};

TEST_F(FrameCopyTest, TheCopyKeepsTheTexturesAlpha) {
    Make(4, 4, 4, 4);
    m_System.CopyFrameBufferToTexture(&m_Texture);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // For texel (3, 2) this is 103, 202, 50 from the frame and 35 from the texture, as 16
            // * 2 + 3 = 35.
            EXPECT_EQ(Texel(x, y), (std::vector<int>{100 + x, 200 + y, 50, 16 * y + x})) << x << "," << y;
        }
    }
    // The texture is selected for writing after the last read of the frame.
    EXPECT_EQ(Log({"ReadPixels", "ModifyTexture"}).back(), "ModifyTexture(5000)");
}

TEST_F(FrameCopyTest, APackedTextureKeepsItsAlphaBit) {
    Make(4, 4, 4, 4);
    // Takes the place of the 32-bit image under the same handle. Each texel now has two bytes: one
    // alpha bit and five bits for each colour.
    m_Api.CreateTexture(5000, 4, 4, IMAGE_FORMAT_BGRA5551, 1, 1, 0);
    auto& t = m_Api.textures.at(5000);
    for (int i = 0; i < 16; ++i) {
        // The low byte comes first, so the alpha bit, bit 15, is the top bit of the second byte.
        t.memory[2 * i] = 0;
        t.memory[2 * i + 1] = i % 2 ? 0x80 : 0x00;  // the alpha bit on every other texel
    }
    m_System.CopyFrameBufferToTexture(&m_Texture);
    for (int i = 0; i < 16; ++i) {
        const int x = i % 4, y = i / 4;
        const int value = t.memory[2 * i] | t.memory[2 * i + 1] << 8;
        // For i = 1, texel (1, 0), the alpha bit gives 0x8000, red 101 >> 3 = 12 gives 0x3000,
        // green 200 >> 3 = 25 gives 0x320 and blue 50 >> 3 = 6, together 0xB326.
        const int expected = (i % 2) << 15 | ((100 + x) >> 3) << 10 | ((200 + y) >> 3) << 5 | 50 >> 3;
        EXPECT_EQ(value, expected) << x << "," << y;
    }
}

TEST_F(FrameCopyTest, TheCopyStaysInsideTheFrameAndTheTexture) {
    // A texture larger than the back buffer: only the back buffer's 3 x 2 pixels are read and written.
    Make(8, 8, 3, 2);
    m_System.CopyFrameBufferToTexture(&m_Texture);
    // The prefix ends after the width of 3, so the arguments behind it are not checked here.
    EXPECT_EQ(Log({"TexLock"}).back().substr(0, 22), "TexLock(0, 0, 0, 0, 3,");
    // The last pixel inside the 3 x 2 frame, with its alpha kept: 16 * 1 + 2 = 18. The next two
    // checks look just past the right edge and just below the bottom.
    EXPECT_EQ(Texel(2, 1), (std::vector<int>{102, 201, 50, 18}));
    EXPECT_EQ(Texel(3, 1), (std::vector<int>{3, 1, 7, 19}));  // outside the frame: as it was
    EXPECT_EQ(Texel(0, 2), (std::vector<int>{0, 2, 7, 32}));

    // A render target smaller than the texture.
    TargetTexture target("target", &m_Api.calls, true, 2, 2);
    // The current target now sets the limit: only 2 x 2 texels may change, although texture and
    // back buffer are both 4 x 4.
    m_System.SetRenderTarget(&target);
    Make(4, 4, 4, 4);
    m_System.CopyFrameBufferToTexture(&m_Texture);
    EXPECT_EQ(Texel(1, 1), (std::vector<int>{101, 201, 50, 17}));
    EXPECT_EQ(Texel(2, 1), (std::vector<int>{2, 1, 7, 18}));

    // A texture whose device image is smaller than it says.
    m_System.SetRenderTarget(nullptr);
    // The back buffer had to be chosen again first, or the 2 x 2 target would limit the copy and
    // hide the case tested here. The image has four texels, while the next lines make the texture
    // claim sixteen.
    Make(2, 2, 4, 4);
    m_Texture.width = m_Texture.height = 4;
    m_Texture.actualWidth = m_Texture.actualHeight = 2;
    m_System.CopyFrameBufferToTexture(&m_Texture);
    EXPECT_EQ(Texel(1, 1), (std::vector<int>{101, 201, 50, 17}));
}

TEST_F(FrameCopyTest, AFailedReadLeavesBlackNotGarbage) {
    Make(4, 4, 4, 4);
    // Only the readable frame loses its width. The back buffer still says 4 x 4, so the copy goes
    // ahead over the whole texture with nothing read.
    m_Api.frameWidth = 0;  // the read-back refuses
    m_System.CopyFrameBufferToTexture(&m_Texture);
    // The colours become zero, while the alpha of texel (3, 2) is still its own 35.
    EXPECT_EQ(Texel(3, 2), (std::vector<int>{0, 0, 0, 35}));
    // A null texture must be ignored without a crash.
    m_System.CopyFrameBufferToTexture(nullptr);
}

TEST_F(RenderTargetTest, GettersRememberTheirTextureUntilTheNextRestore) {
    // Pairs each exported getter with the texture name it is expected to ask the manager for.
    struct Getter {
        ITexture* (*get)();
        const char* name;
    } getters[] = {
        {GetPowerOfTwoFrameBufferTexture, "_rt_PowerOfTwoFB"},
        {GetCameraTexture, "_rt_Camera"},
        {GetFullFrameFrameBufferTexture, "_rt_FullFrameFB"},
        {GetWaterReflectionTexture, "_rt_WaterReflection"},
        {GetWaterRefractionTexture, "_rt_WaterRefraction"},
        {GetSmallBufferHDR0, "_rt_SmallHDR0"},
        {GetSmallBufferHDR1, "_rt_SmallHDR1"},
    };
    for (const Getter& g : getters) {
        // Added in the order of the table, which lets the loop below match known[i] with
        // getters[i]. The manager owns these textures.
        m_Textures.known.push_back(std::make_unique<TargetTexture>(g.name, &m_Api.calls, true, 64, 64));
    }
    for (size_t i = 0; i < std::size(getters); ++i) {
        SCOPED_TRACE(getters[i].name);
        m_Textures.lookups.clear();
        EXPECT_EQ(getters[i].get(), m_Textures.known[i].get());
        EXPECT_EQ(getters[i].get(), m_Textures.known[i].get());
        // Two calls, one lookup: the second answer comes from what the getter remembered. The list
        // was cleared for this row, so its single entry is this getter's own.
        EXPECT_EQ(m_Textures.lookups, (std::vector<std::string>{getters[i].name}));
    }
    // After a device restore each getter looks its texture up once more.
    MaterialSystemObject().RestoreDeviceObjects();
    m_Textures.lookups.clear();
    for (const Getter& g : getters) {
        g.get();
        g.get();
    }
    // Fourteen calls make seven lookups, one for each getter.
    EXPECT_EQ(m_Textures.lookups.size(), std::size(getters));
}

TEST_F(RenderTargetTest, BloomDrawsTheFrameIntoTheSmallBufferAndGivesTheTargetAndViewportBack) {
    m_Textures.known.push_back(std::make_unique<TargetTexture>("_rt_FullFrameFB", &m_Api.calls, true, 640, 480));
    m_Textures.known.push_back(std::make_unique<TargetTexture>("_rt_SmallHDR0", &m_Api.calls, true, 160, 120));
    IMaterialSystem* system = GetGlobalMaterialSystem();

    // Without "dev/downsample" nothing happens.
    DoScreenSpaceBloom();
    // The material is checked before the textures, so not even a lookup happens, and the target
    // and viewport are left alone.
    EXPECT_TRUE(m_Textures.lookups.empty());
    EXPECT_EQ(Log({"Viewport", "SetRenderTarget", "BindMaterial"}).size(), 0u);

    auto* downsample = new StubMaterial("dev/downsample");
    system->AddMaterial(downsample);  // the dictionary owns it
    // A viewport that covers neither the window nor the small buffer, so restoring it cannot be
    // confused with a reset to full size.
    m_Api.viewport[0] = 10;
    m_Api.viewport[1] = 20;
    m_Api.viewport[2] = 300;
    m_Api.viewport[3] = 200;
    m_Api.ClearCalls();
    DoScreenSpaceBloom();
    // Six names but seven entries, since the viewport is set twice. The frame has to be copied
    // before the small buffer becomes the target, as the copy reads whatever target is current.
    const std::vector<std::string> sequence =
        Log({"_rt_FullFrameFB.CopyFrameBufferToTexture", "_rt_SmallHDR0.SetAsRenderTarget", "Viewport",
             "GetDynamicMesh", "mesh.Draw", "SetRenderTarget"});
    // Must stop the test on a mismatch, because the lines below index up to entry 6.
    ASSERT_EQ(sequence.size(), 7u);
    EXPECT_EQ(sequence[0], "_rt_FullFrameFB.CopyFrameBufferToTexture");
    EXPECT_EQ(sequence[1], "_rt_SmallHDR0.SetAsRenderTarget");
    EXPECT_EQ(sequence[2], "Viewport(0, 0, 160, 120)");
    EXPECT_EQ(sequence[3].substr(0, 15), "GetDynamicMesh(");
    EXPECT_EQ(sequence[4], "mesh.Draw(-1, 0)");
    EXPECT_EQ(sequence[5], "SetRenderTarget(-1, -1)");  // the back buffer again
    // The old viewport comes back only after the back buffer is the target again.
    EXPECT_EQ(sequence[6], "Viewport(10, 20, 300, 200)");
    EXPECT_EQ(system->GetCurrentMaterial(), downsample);
    EXPECT_EQ(system->GetRenderTarget(), nullptr);
    // The quad covers the small buffer: its texture coordinates end half a texel of 160 x 120 in.
    EXPECT_FLOAT_EQ(m_Api.mesh.texCoords[1][0], 1.0f / 160);
    // Vertex 1 is the top left corner, so it holds both the left and the top coordinate. They
    // follow the 160 x 120 target, not the 640 x 480 frame that was copied.
    EXPECT_FLOAT_EQ(m_Api.mesh.texCoords[1][1], 1.0f / 120);
    // The global system outlives this test, and a later one would otherwise still find the
    // material and run the bloom.
    system->RemoveMaterial(downsample);
}

}  // namespace
