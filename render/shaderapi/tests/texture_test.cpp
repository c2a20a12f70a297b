// The texture table: stage bindings across insertions, re-creations and deletions, edits of the selected texture
// only, filters and wrap, the cached sampler states, uploads through the image conversions, the pixel writer and
// the ambient-cube texels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fakes/layer_device.h"
#include "fakes/texture_host.h"
#include "textures/textures_dx8.h"

namespace {

using d3d9layer::CallRecord;
using d3d9layer::ObjectSerial;

// Runs the texture table on a layer device and checks its records, its statistics and the device
// calls it makes. The table keeps its records sorted by id and stages refer to them by index, so
// insertions and deletions have to move those indices. Edits go to the texture chosen by the last
// ModifyTexture, which also advances to the next copy. Tests clear the layer's call record just
// before the step they measure, then count the calls. A separate group packs single pixels with
// the writer and reads them back through the image conversions.
class TextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Device.Create());
        m_Host.Attach(m_Device.Device());
        m_Textures.SetHost(&m_Host);
        // Binding on a disabled stage sends nothing to the device, so the four stages used here
        // are enabled first.
        for (int i = 0; i < 4; ++i) m_Textures.ApplyTextureEnable(true, i);
        // Drops the calls made while setting up, so that counts in a test start at zero.
        LayerDevice::ClearCalls();
    }
    void TearDown() override {
        // The textures are released while their device still exists; only then are the host
        // detached and the device destroyed.
        m_Textures.DeleteAll();
        m_Host.Detach();
        m_Device.Destroy();
    }
    // Gives the id shown at a stage, or -1 for none. Tests compare ids because the index of a
    // texture changes when a lower id is inserted or removed.
    int BoundId(int stage) const {
        const int index = m_Textures.Stage(stage).boundIndex;
        return index < 0 ? -1 : m_Textures.Texture(index).id;
    }
    // The defaults make a 4 × 4 texture with one level and one copy, 64 bytes in all. A mips value
    // of 0 asks for the full chain.
    void Create(int id, int size = 4, int mips = 1, int copies = 1, int flags = CTexturesDX8::kManaged) {
        m_Textures.CreateTexture(id, size, size, IMAGE_FORMAT_BGRA8888, mips, copies, flags);
    }
    // The bytes of level/face of the current copy of id, rows tightly packed.
    std::vector<uint8_t> ReadLevel(int id, int level = 0, int face = 0) {
        // The id must be in the table and its current copy must exist; neither is checked here.
        const auto& record = m_Textures.Texture(m_Textures.FindIndex(id));
        IDirect3DSurface9* surface = nullptr;
        if (record.cube)
            static_cast<IDirect3DCubeTexture9*>(record.Current())
                ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface);
        else
            static_cast<IDirect3DTexture9*>(record.Current())->GetSurfaceLevel(level, &surface);
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        // The pixel size comes from the format the surface really has, not from the one the test
        // asked for.
        const int bytes = GetImageFormatInfo(m_Host.ImageFormatFromD3D(desc.Format))->m_NumBytes;
        std::vector<uint8_t> data(desc.Width * desc.Height * bytes);
        // Rows are copied one at a time because the pitch of a locked surface may be larger than
        // the row's own bytes.
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&data[y * desc.Width * bytes], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                        desc.Width * bytes);
        surface->UnlockRect();
        // Fetching the surface added a reference, which has to be given back or the texture would
        // outlive its deletion.
        surface->Release();
        return data;
    }

    LayerDevice m_Device;
    FakeTextureHost m_Host;
    CTexturesDX8 m_Textures;
};

TEST_F(TextureTest, BindingsFollowTheirIdsThroughInsertRecreateAndDelete) {
    Create(10);
    Create(30);
    m_Textures.BindTexture(0, 30);
    m_Textures.BindTexture(1, 10);
    // Two stages show the same texture, so every matching binding has to be moved, not just the
    // first.
    m_Textures.BindTexture(2, 30);
    Create(20);  // inserted before 30: the indices of 30 move
    // The order is now 5, 10, 20, 30: the index of 30 went from 1 to 2 to 3, and that of 10 from 0
    // to 1.
    Create(5);
    EXPECT_EQ(BoundId(0), 30);
    EXPECT_EQ(BoundId(1), 10);
    EXPECT_EQ(BoundId(2), 30);

    // Re-created in place: the stages showing it show the new texture.
    const int index = m_Textures.FindIndex(30);
    LayerDevice::ClearCalls();
    Create(30, 8);
    EXPECT_EQ(m_Textures.FindIndex(30), index);
    EXPECT_EQ(BoundId(0), 30);
    // The serial is read after the re-creation, so the two counts below match only calls that
    // carry the new object.
    const uint64_t serial = ObjectSerial(m_Textures.Texture(index).Current());
    EXPECT_EQ(CallRecord().Count("SetTexture", {0, static_cast<uint32_t>(serial)}), 1u);
    EXPECT_EQ(CallRecord().Count("SetTexture", {2, static_cast<uint32_t>(serial)}), 1u);

    // Deleting the texture of stage 1 unbinds it there only.
    LayerDevice::ClearCalls();
    m_Textures.DeleteTexture(10);
    EXPECT_EQ(BoundId(1), -1);
    // An object argument of 0 stands for the null texture. The next line shows that no other stage
    // was sent anything.
    EXPECT_EQ(CallRecord().Count("SetTexture", {1, 0}), 1u);
    EXPECT_EQ(CallRecord().Count("SetTexture"), 1u);
    EXPECT_EQ(BoundId(0), 30);
    EXPECT_EQ(BoundId(2), 30);
    EXPECT_FALSE(m_Textures.IsTexture(10));
    m_Textures.DeleteTexture(10);  // unknown: nothing
    // 5, 20 and 30 remain. Both counts agree because every remaining record has its texture.
    EXPECT_EQ(m_Textures.TextureCount(), 3);
    EXPECT_EQ(m_Textures.LiveTextureCount(), 3);
}

TEST_F(TextureTest, AnUnknownIdSelectsNothingToEdit) {
    Create(10);
    Create(30);
    // With 10 and 30 in the table, a search for 20 ends at index 1, the place of 30. Taking that
    // position without comparing the id would edit the wrong texture.
    m_Textures.ModifyTexture(20);  // would be the insertion position of 30
    EXPECT_EQ(m_Textures.ModifiedIndex(), -1);
    m_Textures.TexMinFilter(0);
    m_Textures.TexWrap(0, 1);
    CPixelWriter writer;
    EXPECT_FALSE(m_Textures.TexLock(0, 0, 0, 0, 4, 4, writer));
    const auto& neighbour = m_Textures.Texture(m_Textures.FindIndex(30));
    // Still the values from creation; the calls above would have turned them into POINT and WRAP.
    EXPECT_EQ(neighbour.minFilter, D3DTEXF_LINEAR);
    EXPECT_EQ(neighbour.addressU, D3DTADDRESS_CLAMP);
}

TEST_F(TextureTest, FiltersAndWrapOfTheModifiedTexture) {
    Create(1, 4, 1);
    Create(2, 16, 0);  // full chain
    struct Case {
        int id, mode;
        D3DTEXTUREFILTERTYPE min, mip;
    };
    // Texture 1 has a single level, so its mip filter stays NONE even in mode 5, which gives
    // LINEAR on the full chain of texture 2. Mode 9 ends up with the same filters as mode 6.
    const Case cases[] = {
        {1, 5, D3DTEXF_LINEAR, D3DTEXF_NONE},        {2, 5, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
        {2, 0, D3DTEXF_POINT, D3DTEXF_NONE},         {2, 2, D3DTEXF_POINT, D3DTEXF_POINT},
        {2, 3, D3DTEXF_LINEAR, D3DTEXF_POINT},       {2, 4, D3DTEXF_POINT, D3DTEXF_LINEAR},
        {2, 6, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}, {2, 9, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
    };
    for (const Case& c : cases) {
        // The filter call names no texture, so each case has to select its own first.
        m_Textures.ModifyTexture(c.id);
        m_Textures.TexMinFilter(c.mode);
        const auto& record = m_Textures.Texture(m_Textures.FindIndex(c.id));
        EXPECT_EQ(record.minFilter, c.min) << c.id << " mode " << c.mode;
        EXPECT_EQ(record.mipFilter, c.mip) << c.id << " mode " << c.mode;
    }
    // The reference stays usable because nothing is created or deleted in the rest of the test.
    const auto& record = m_Textures.Texture(m_Textures.FindIndex(2));
    m_Textures.TexMagFilter(0);
    EXPECT_EQ(record.magFilter, D3DTEXF_POINT);
    m_Textures.TexMagFilter(3);  // invalid for magnification: unchanged
    EXPECT_EQ(record.magFilter, D3DTEXF_POINT);
    // Coordinate 0 is U and 1 is V, so this sets V alone.
    m_Textures.TexWrap(1, 1);
    m_Textures.TexWrap(2, 1);  // unknown coordinate
    m_Textures.TexWrap(0, 7);  // unknown mode: clamp
    EXPECT_EQ(record.addressU, D3DTADDRESS_CLAMP);
    // The call with coordinate 2 must not have disturbed V.
    EXPECT_EQ(record.addressV, D3DTADDRESS_WRAP);
}

TEST_F(TextureTest, BindsSendOnlyWhatDiffersAndCountTheStatistics) {
    Create(1);
    Create(2);
    m_Textures.ModifyTexture(2);
    m_Textures.TexWrap(0, 1);
    LayerDevice::ClearCalls();
    m_Textures.BindTexture(0, 1);
    EXPECT_EQ(CallRecord().Count("SetSamplerState"), 4u);  // the mip filter (none) equals the stage's
    m_Textures.BindTexture(0, 1);                          // already bound
    EXPECT_EQ(CallRecord().Count("SetTexture"), 1u);
    m_Textures.BindTexture(0, 2);  // only address U differs
    // The count goes on from the 4 above: one more call for the one state that differs between the
    // two textures.
    EXPECT_EQ(CallRecord().Count("SetSamplerState"), 5u);
    EXPECT_EQ(CallRecord().Count("SetSamplerState", {0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP}), 1u);
    m_Textures.BindTexture(0, 99);  // unknown: nothing
    // One for each bind that changed something; the repeated bind and the unknown id added none.
    EXPECT_EQ(CallRecord().Count("SetTexture"), 2u);
    // The two effective binds count 64 bytes each, 128 in all.
    EXPECT_EQ(m_Host.stats[MATERIAL_SYSTEM_STATS_NUM_BYTES], 2 * 64);
    EXPECT_EQ(m_Host.stats[MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXTURES], 2);
    // Allocations go through the forced counter, since textures are also created outside a frame.
    EXPECT_EQ(m_Host.forced[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED], 2 * 64);

    // sRGB read: one sampler state for two equal requests.
    LayerDevice::ClearCalls();
    m_Textures.SetSRGBRead(0, true);
    m_Textures.SetSRGBRead(0, true);
    // Only the stage and the state are given, so a call with either value would be counted.
    EXPECT_EQ(CallRecord().Count("SetSamplerState", {0, D3DSAMP_SRGBTEXTURE}), 1u);

    // A disabled stage keeps the binding but shows nothing.
    m_Textures.ApplyTextureEnable(false, 1);
    LayerDevice::ClearCalls();
    m_Textures.BindTexture(1, 1);
    EXPECT_EQ(CallRecord().Count("SetTexture"), 0u);
    m_Textures.ApplyTextureEnable(true, 1);
    // Enabling the stage sends the texture that was bound while it was off. Index 0 is texture 1,
    // the lowest id.
    EXPECT_EQ(
        CallRecord().Count("SetTexture", {1, static_cast<uint32_t>(ObjectSerial(m_Textures.Texture(0).Current()))}),
        1u);
}

TEST_F(TextureTest, SizesCountEveryLevelAndFaceAndLightmapsApart) {
    // Ids in this range are booked as lightmaps, so 20000 below goes to the other allocation
    // counter.
    m_Textures.SetTextureIdRange(20000, 20255);
    Create(7, 16, 0, 2);  // two copies of a full chain
    const auto& record = m_Textures.Texture(m_Textures.FindIndex(7));
    EXPECT_EQ(record.mipCount, 5);
    // The chain of 16 × 16 halves down to 1 × 1: five levels with 341 texels, or 1364 bytes at 4
    // bytes each.
    EXPECT_EQ(record.texelCount, 256 + 64 + 16 + 4 + 1);
    EXPECT_EQ(record.byteSize, 4 * (256 + 64 + 16 + 4 + 1));
    // The record holds the size of one copy; the counter holds both, 2728 bytes.
    EXPECT_EQ(m_Host.forced[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED], 2 * record.byteSize);
    m_Textures.CreateTexture(20000, 8, 8, IMAGE_FORMAT_BGRA8888, 1, 1, CTexturesDX8::kCube | CTexturesDX8::kManaged);
    // Six faces of 8 × 8 texels at 4 bytes: 1536.
    EXPECT_EQ(m_Host.forced[MATERIAL_SYSTEM_STATS_LIGHTMAP_BYTES_ALLOCATED], 6 * 64 * 4);
    m_Textures.DeleteTexture(7);
    m_Textures.DeleteTexture(20000);
    // A deletion has to take off exactly what the creation added, copies and faces included, or
    // the counters would drift.
    EXPECT_EQ(m_Host.forced[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED], 0);
    EXPECT_EQ(m_Host.forced[MATERIAL_SYSTEM_STATS_LIGHTMAP_BYTES_ALLOCATED], 0);
    EXPECT_EQ(m_Textures.LiveTextureCount(), 0);
}

TEST_F(TextureTest, FailedCreationLeavesARecordWithoutTexture) {
    // Makes the next creation on the device fail once.
    d3d9layer::FailCalls("CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
    Create(3, 4, 1, 1, 0);
    EXPECT_FALSE(m_Textures.IsTexture(3));
    // The record remains in the table at index 0, so the id can be found and bound although
    // IsTexture denies it.
    EXPECT_EQ(m_Textures.FindIndex(3), 0);
    LayerDevice::ClearCalls();
    m_Textures.BindTexture(0, 3);
    // Binding such a record sends null, so the stage does not go on showing an earlier texture.
    EXPECT_EQ(CallRecord().Count("SetTexture", {0, 0}), 1u);
    // An unsupported format makes nothing either.
    m_Textures.CreateTexture(4, 4, 4, IMAGE_FORMAT_UV88, 1, 1, CTexturesDX8::kManaged);
    EXPECT_FALSE(m_Textures.IsTexture(4));
}

TEST_F(TextureTest, UploadsConvertAndRespectTheLevelRules) {
    m_Textures.CreateTexture(1, 4, 2, IMAGE_FORMAT_BGRA8888, 1, 1, CTexturesDX8::kManaged);
    m_Textures.ModifyTexture(1);
    std::vector<uint8_t> rgba(4 * 2 * 4);
    // 32 bytes in steps of 7 reach 217 at most, so no value wraps or repeats, and a swapped
    // channel or pixel is noticed.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
    m_Textures.TexImage2D(0, 0, IMAGE_FORMAT_BGRA8888, 4, 2, IMAGE_FORMAT_RGBA8888, rgba.data());
    std::vector<uint8_t> bgra = ReadLevel(1);
    for (size_t p = 0; p < 8; ++p) {
        // Red and blue change places between the two formats; green keeps its position.
        EXPECT_EQ(bgra[p * 4 + 0], rgba[p * 4 + 2]);
        EXPECT_EQ(bgra[p * 4 + 2], rgba[p * 4 + 0]);
        EXPECT_EQ(bgra[p * 4 + 3], rgba[p * 4 + 3]);
    }
    EXPECT_EQ(m_Host.stats[MATERIAL_SYSTEM_STATS_TEXTURE_UPLOADS], 1);
    // 4 × 2 texels, and 32 bytes at 4 bytes each.
    EXPECT_EQ(m_Host.stats[MATERIAL_SYSTEM_STATS_TEXTURE_TEXELS_DOWNLOADED], 8);
    EXPECT_EQ(m_Host.stats[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_DOWNLOADED], 32);

    // A sub-rectangle with a source stride.
    const uint8_t patch[2 * 8] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // One texel wide and two rows high at x = 2. The stride of 8 steps from byte 0 to byte 8 of
    // the patch, so 5 to 8 and 13 to 16 are skipped.
    m_Textures.TexSubImage2D(0, 0, 2, 0, 1, 2, IMAGE_FORMAT_BGRA8888, 8, patch);
    bgra = ReadLevel(1);
    EXPECT_EQ(std::vector<uint8_t>(bgra.begin() + 2 * 4, bgra.begin() + 3 * 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // Row 1 starts after four texels, so the patch's second row lands at texel 4 + 2 = 6.
    EXPECT_EQ(std::vector<uint8_t>(bgra.begin() + (4 + 2) * 4, bgra.begin() + (4 + 3) * 4),
              (std::vector<uint8_t>{9, 10, 11, 12}));
    // The texel right of the patch still holds the first upload.
    EXPECT_EQ(bgra[3 * 4], rgba[3 * 4 + 2]);

    // Levels past the chain, and levels above 0 on an adapter that cannot edit them, are refused.
    CPixelWriter writer;
    // Texture 1 has one level, so level 1 is past the end of its chain.
    EXPECT_FALSE(m_Textures.TexLock(1, 0, 0, 0, 1, 1, writer));
    Create(2, 8, 0);
    m_Textures.ModifyTexture(2);
    m_Host.mipLevelEdits = false;
    EXPECT_FALSE(m_Textures.TexLock(1, 0, 0, 0, 4, 4, writer));
    m_Host.mipLevelEdits = true;
    EXPECT_TRUE(m_Textures.TexLock(1, 0, 0, 0, 4, 4, writer));
    // Only the lock that succeeded has to be released; the refused ones leave nothing open.
    m_Textures.TexUnlock();
}

TEST_F(TextureTest, AFirstUploadOfALevelMakesTheTextureAtTheBaseSize) {
    d3d9layer::FailCalls("CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
    Create(1, 16, 0, 1, 0);
    ASSERT_FALSE(m_Textures.IsTexture(1));
    m_Textures.ModifyTexture(1);
    std::vector<uint8_t> level0(16 * 16 * 4, 9);
    m_Textures.TexImage2D(0, 0, IMAGE_FORMAT_BGRA8888, 16, 16, IMAGE_FORMAT_BGRA8888, level0.data());
    ASSERT_TRUE(m_Textures.IsTexture(1));
    // The request was for a full chain, but a texture first made by an upload at level 0 gets just
    // that level.
    EXPECT_EQ(m_Textures.Texture(0).mipCount, 1);

    // A copy that could not be made, first uploaded at level 1 (8 × 8), gets the full chain of a 16 × 16 base.
    d3d9layer::FailCalls("CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY, 1);
    // The extra argument lets one creation pass before the failure, so copy 0 exists and copy 1
    // does not.
    Create(2, 16, 0, 2, 0);
    m_Textures.ModifyTexture(2);  // advances to the missing copy
    // A size of 8 at level 1 means a base of 8 << 1 = 16. The buffer holds 1024 bytes, and this
    // level reads the first 256.
    m_Textures.TexImage2D(1, 0, IMAGE_FORMAT_BGRA8888, 8, 8, IMAGE_FORMAT_BGRA8888, level0.data());
    const auto& record = m_Textures.Texture(m_Textures.FindIndex(2));
    ASSERT_EQ(record.currentCopy, 1);
    ASSERT_NE(record.Current(), nullptr);
    D3DSURFACE_DESC desc{};
    static_cast<IDirect3DTexture9*>(record.Current())->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(record.mipCount, 5);
    // The texels must be in level 1 of the new copy, not in its base.
    EXPECT_EQ(ReadLevel(2, 1), std::vector<uint8_t>(8 * 8 * 4, 9));
}

TEST_F(TextureTest, CopiesRotateOnEachModify) {
    Create(1, 4, 1, 3);
    m_Textures.BindTexture(0, 1);
    const auto& record = m_Textures.Texture(0);
    CPixelWriter writer;
    // A new texture starts at copy 0, so three modifies visit 1 and 2 and then wrap round to 0.
    for (int expected : {1, 2, 0}) {
        m_Textures.ModifyTexture(1);
        ASSERT_TRUE(m_Textures.TexLock(0, 0, 0, 0, 4, 4, writer));
        m_Textures.TexUnlock();
        EXPECT_EQ(record.currentCopy, expected);
    }
    // Moving to another copy takes the texture off its stages, so a caller has to bind it again
    // after an edit.
    EXPECT_EQ(BoundId(0), -1);  // unbound when the copy advanced
}

// Each format's pixel as the writer packs it, read back through the image conversions.
TEST(PixelWriterTest, TheFormatTableReadsBackThroughTheConversions) {
    struct Case {
        ImageFormatCode format;
        int bytes;
        uint8_t expected[4];  // RGBA8888 after the round trip of (200, 100, 50, 150)
    };
    // Formats without alpha read back 255. BGRA5551 does too: its single alpha bit is the top bit
    // of 150, which is set.
    const Case cases[] = {
        {IMAGE_FORMAT_BGR888, 3, {200, 100, 50, 255}},
        {IMAGE_FORMAT_BGRA8888, 4, {200, 100, 50, 150}},
        {IMAGE_FORMAT_BGRX8888, 4, {200, 100, 50, 255}},
        {IMAGE_FORMAT_BGR565, 2, {200, 100, 50, 255}},
        {IMAGE_FORMAT_BGRA5551, 2, {200, 100, 50, 255}},
        {IMAGE_FORMAT_BGRA4444, 2, {200, 100, 50, 150}},
        {IMAGE_FORMAT_A8, 1, {0, 0, 0, 150}},
    };
    for (const Case& c : cases) {
        // Two rows of 8 bytes, matching the pitch given to the writer. A 4-byte pixel at x = 1
        // ends exactly at the end of its row.
        uint8_t memory[2][8] = {};
        CPixelWriter writer;
        ASSERT_TRUE(writer.SetPixelMemory(c.format, memory, 8)) << c.format;
        EXPECT_EQ(writer.BytesPerPixel(), c.bytes);
        // Column 1 of row 1 is away from the start in both directions, so a wrong pixel size or
        // pitch puts the pixel elsewhere.
        writer.Seek(1, 1);
        writer.WritePixel(200, 100, 50, 150);
        uint8_t rgba[4] = {};
        ASSERT_TRUE(ConvertImageFormat(&memory[1][c.bytes], c.format, rgba, IMAGE_FORMAT_RGBA8888, 1, 1, 0, 0));
        // The round trip keeps the channel's top bits: compare within the format's step.
        const int bits = c.bytes == 2 ? (c.format == IMAGE_FORMAT_BGRA4444 ? 4 : 5) : 8;
        for (int ch = 0; ch < 4; ++ch) {
            if (c.format == IMAGE_FORMAT_A8 && ch < 3) continue;  // the conversion's colour of an alpha texel
            // 8 bits allow a difference of 2, 5 bits 9 and 4 bits 17. The 6-bit green of BGR565 is
            // held to the 5-bit step.
            const int tolerance = (1 << (8 - bits)) + 1;
            EXPECT_NEAR(rgba[ch], c.expected[ch], tolerance) << GetImageFormatInfo(c.format)->m_pName << " ch " << ch;
        }
        for (int i = 0; i < 8; ++i) EXPECT_EQ(memory[0][i], 0) << "row 0 untouched";
    }
    CPixelWriter writer;
    uint8_t memory[4] = {};
    // DXT1 stores blocks of texels, so there is no single pixel to address. After the refusal,
    // WritePixel must leave the memory alone.
    EXPECT_FALSE(writer.SetPixelMemory(IMAGE_FORMAT_DXT1, memory, 4));
    writer.WritePixel(1, 2, 3, 4);
    EXPECT_EQ(memory[0], 0);
}

TEST_F(TextureTest, AmbientCubeTexelsEqualTheFormula) {
    m_Textures.CreateAmbientCubeTexture();
    ASSERT_TRUE(m_Textures.IsTexture(-2));
    // One colour per face in the order +x, -x, +y, -y, +z, -z, as the index below picks them. The
    // negative values test the mapping from -1..1 to bytes; the fourth component is not used.
    const float cube[6][4] = {{1, 0, 0, 0},     {-1, 0, 0, 0},         {0, 0.5f, 0, 0},
                              {0, 0, 0.25f, 0}, {0.2f, 0.2f, 0.2f, 0}, {0, 0, -0.6f, 0}};
    m_Textures.UpdateAmbientCubeTexture(cube);
    // The update moved on from copy 0, so ReadLevel below reads the copy that was just filled.
    EXPECT_EQ(m_Textures.Texture(0).currentCopy, 1);
    for (int f = 0; f < 6; ++f) {
        const std::vector<uint8_t> texels = ReadLevel(-2, 0, f);  // BGRX8888
        for (int j = 0; j < 8; ++j) {
            for (int k = 0; k < 8; ++k) {
                // Row j and column k run from 0 to 7 and map to -1 to 1 with both ends included,
                // so the outer texels lie exactly on the cube's edges.
                const double a = -1.0 + 2.0 * j / 7.0, b = -1.0 + 2.0 * k / 7.0;
                double d[3];
                // The direction through the texel: the face's own axis is fixed at 1 or -1, and
                // the row and column fill the other two with the signs of a Direct3D cube map.
                switch (f) {
                    case 0:
                        d[0] = 1, d[1] = -a, d[2] = -b;
                        break;
                    case 1:
                        d[0] = -1, d[1] = -a, d[2] = b;
                        break;
                    case 2:
                        d[0] = b, d[1] = 1, d[2] = a;
                        break;
                    case 3:
                        d[0] = b, d[1] = -1, d[2] = -a;
                        break;
                    case 4:
                        d[0] = b, d[1] = -a, d[2] = 1;
                        break;
                    default:
                        d[0] = -b, d[1] = -a, d[2] = -1;
                        break;
                }
                const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                double colour[3] = {0, 0, 0};
                for (int axis = 0; axis < 3; ++axis) {
                    // With a unit direction the squares of the three components add up to 1, so
                    // they serve as blend weights.
                    const double c = d[axis] / length;
                    // A component of exactly 0 picks the negative face, which does no harm because
                    // its weight is 0.
                    const int face = 2 * axis + (c > 0 ? 0 : 1);
                    for (int ch = 0; ch < 3; ++ch) colour[ch] += c * c * cube[face][ch];
                }
                const uint8_t* texel = &texels[(j * 8 + k) * 4];
                for (int ch = 0; ch < 3; ++ch) {
                    // Truncated: float rounding may land one below.
                    const double expected = std::floor(std::clamp((colour[ch] + 1) / 2, 0.0, 1.0) * 255.0);
                    // The texel stores blue first, so channel ch is found at byte 2 - ch.
                    EXPECT_NEAR(texel[2 - ch], expected, 1.0) << "face " << f << " texel " << j << "," << k;
                }
            }
        }
    }
}

}  // namespace
