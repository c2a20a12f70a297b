// Resources on the core: lock rules, texture chains and limits, the memory budget, queries, and the core's own
// clears, presents and copies in system memory.
#include <cstring>
#include <vector>

#include "core/device.h"
#include "layer_fixture.h"

namespace {

using d3d9layer::CallRecord;

// These tests call the Direct3D 9 interface of the layer on a device made by the fixture's
// Device() and compare result codes, descriptions, bytes and memory counts with worked-out values.
// Some first parse a small capability profile that starts from the dx7 base and changes a few
// keys, so that one limit can be reached with small resources. Hooks beside the API inject
// failures, set how long a query stays pending, count recorded calls and expose the pixels of
// surfaces and windows. Reference counts matter: the tests release what they create or fetch, and
// two of them check the count or the memory that is left.
TEST_F(CLayerTest, BufferLocksStayInside) {
    IDirect3DDevice9* d = Device();
    IDirect3DVertexBuffer9* dynamic = nullptr;
    IDirect3DIndexBuffer9* fixed = nullptr;
    ASSERT_EQ(d->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &dynamic, nullptr),
              S_OK);
    ASSERT_EQ(d->CreateIndexBuffer(64, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &fixed, nullptr), S_OK);
    // One lock is tried on both buffers. The expected results differ just for the rows with
    // DISCARD or NOOVERWRITE, which a buffer made without D3DUSAGE_DYNAMIC refuses.
    struct Case {
        UINT offset, size;
        DWORD flags;
        HRESULT dynamicResult, staticResult;
    };
    // The rule is offset + size <= 64, worked out without wrapping. 60 + 4 = 64 passes and 60 + 8
    // = 68 fails. 0xFFFFFFF0 + 32 is 0x10 in 32 bits, which would look like a lock well inside the
    // buffer, so a plain UINT sum is not enough for the check.
    const Case cases[] = {
        {0, 0, 0, S_OK, S_OK},  // the whole buffer
        {0, 64, 0, S_OK, S_OK},
        {60, 4, 0x800, S_OK, S_OK},
        {64, 0, 0, S_OK, S_OK},  // a zero-sized lock at the end
        {60, 8, 0, D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},
        {65, 0, 0, D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},
        {0xFFFFFFF0, 32, 0, D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},  // wraps in 32 bits
        {0, 16, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK, S_OK, D3DERR_INVALIDCALL},
        {16, 16, D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK, S_OK, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        // The pointer is cleared before each lock, so that a non-null value afterwards shows that
        // this lock succeeded and has to be undone.
        void* p = nullptr;
        EXPECT_EQ(dynamic->Lock(c.offset, c.size, &p, c.flags), c.dynamicResult) << c.offset << "+" << c.size;
        // A buffer left locked would make the next case fail as a second lock, whatever its range.
        if (p) {
            EXPECT_EQ(dynamic->Unlock(), S_OK);
        }
        p = nullptr;
        EXPECT_EQ(fixed->Lock(c.offset, c.size, &p, c.flags), c.staticResult) << c.offset << "+" << c.size;
        if (p) {
            EXPECT_EQ(fixed->Unlock(), S_OK);
        }
    }
    // NOOVERWRITE keeps what was written; a second lock while locked and an unlock too many are refused.
    void* p = nullptr;
    // DISCARD gives up the old contents, so the four bytes are written after it and looked for in
    // the later NOOVERWRITE lock.
    ASSERT_EQ(dynamic->Lock(0, 4, &p, D3DLOCK_DISCARD), S_OK);
    std::memcpy(p, "abcd", 4);
    // The refused lock is handed the same p, so p is not used again until the next successful lock
    // sets it.
    EXPECT_EQ(dynamic->Lock(0, 4, &p, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(dynamic->Unlock(), S_OK);
    EXPECT_EQ(dynamic->Unlock(), D3DERR_INVALIDCALL);
    ASSERT_EQ(dynamic->Lock(0, 4, &p, D3DLOCK_NOOVERWRITE), S_OK);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    dynamic->Unlock();
    // The description has to give back the format, size and usage exactly as they were passed at
    // creation.
    D3DINDEXBUFFER_DESC desc{};
    ASSERT_EQ(fixed->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Format, D3DFMT_INDEX16);
    EXPECT_EQ(desc.Size, 64u);
    EXPECT_EQ(desc.Usage, D3DUSAGE_WRITEONLY);
    // 0x2800 is DISCARD (0x2000) with NOSYSLOCK (0x800). The table makes that lock once on the
    // vertex buffer, and the one on the index buffer must not be counted under this name.
    EXPECT_EQ(CallRecord().Count("VertexBuffer::Lock", {0, 16, 0x2800}), 1u);
    dynamic->Release();
    fixed->Release();
}

TEST_F(CLayerTest, SurfaceLocksFollowTheRules) {
    d3d9layer::CapabilityProfile p;
    // The padding makes each row 16 bytes longer than its pixels need, so an offset computed from
    // the width instead of the pitch gives a wrong address and fails the test.
    ASSERT_TRUE(d3d9layer::ParseProfile(R"("P" { "Base" "dx7" "LockPitchPadding" "16" })", p, nullptr));
    IDirect3DDevice9* d = Device(16, 16, &p);
    // These four cover the cases that matter for locking: managed, managed with compressed blocks,
    // default pool, and default pool with dynamic usage.
    IDirect3DTexture9 *managed = nullptr, *dxt = nullptr, *defaultPool = nullptr, *dynamic = nullptr;
    ASSERT_EQ(d->CreateTexture(16, 8, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &managed, nullptr), S_OK);
    ASSERT_EQ(d->CreateTexture(10, 10, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), S_OK);
    ASSERT_EQ(d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &defaultPool, nullptr), S_OK);
    ASSERT_EQ(d->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr), S_OK);
    struct Case {
        IDirect3DTexture9* texture;
        RECT rect;
        bool whole;
        HRESULT expected;
        INT pitch;
        ptrdiff_t offset;  // from the whole lock's first byte
    };
    // The 16-bit texture has a pitch of 16 * 2 + 16 = 48, so a lock at left 2, top 3 starts at 3 *
    // 48 + 2 * 2 = 148. DXT1 counts in blocks of 4x4 pixels and 8 bytes: 10 pixels need 3 blocks,
    // the pitch is 3 * 8 + 16 = 40, and pixel (4,4) is block (1,1) at 40 + 8 = 48. A left edge of
    // 2 cuts through a block and is refused, as are empty, negative and oversized rectangles.
    const Case cases[] = {
        {managed, {}, true, S_OK, 16 * 2 + 16, 0},
        {managed, {2, 3, 6, 5}, false, S_OK, 48, 3 * 48 + 2 * 2},
        {managed, {0, 0, 17, 8}, false, D3DERR_INVALIDCALL, 0, 0},
        {managed, {4, 4, 4, 6}, false, D3DERR_INVALIDCALL, 0, 0},
        {managed, {-1, 0, 2, 2}, false, D3DERR_INVALIDCALL, 0, 0},
        {dxt, {4, 4, 10, 10}, false, S_OK, 3 * 8 + 16, 1 * 40 + 8},  // to the surface's own edge
        {dxt, {2, 0, 8, 4}, false, D3DERR_INVALIDCALL, 0, 0},
        {defaultPool, {}, true, D3DERR_INVALIDCALL, 0, 0},
        {dynamic, {}, true, S_OK, 8 * 4 + 16, 0},
    };
    for (const Case& c : cases) {
        D3DLOCKED_RECT whole{}, locked{};
        // A lock of the whole level comes first to learn the address of its first byte. Just the
        // default pool texture without dynamic usage refuses it.
        ASSERT_EQ(c.texture->LockRect(0, &whole, nullptr, 0) == S_OK, c.texture != defaultPool);
        c.texture->UnlockRect(0);
        // The address is compared with the one from the lock just undone, so the check needs the
        // level's memory to stay in place between two locks.
        EXPECT_EQ(c.texture->LockRect(0, &locked, c.whole ? nullptr : &c.rect, 0), c.expected)
            << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
        if (c.expected == S_OK) {
            EXPECT_EQ(locked.Pitch, c.pitch);
            EXPECT_EQ(static_cast<uint8_t*>(locked.pBits) - static_cast<uint8_t*>(whole.pBits), c.offset);
            // This reuses locked, so it has to come after the pitch and the offset have been
            // compared.
            EXPECT_EQ(c.texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
            EXPECT_EQ(c.texture->UnlockRect(0), S_OK);
        }
    }
    // The loop left the texture unlocked, so one more unlock has nothing to undo.
    EXPECT_EQ(managed->UnlockRect(0), D3DERR_INVALIDCALL);
    // The texture was made with one level, so index 1 is already past its end.
    EXPECT_EQ(managed->LockRect(1, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
    // The depth buffer never locks; the back buffer locks with the lockable flag.
    IDirect3DSurface9 *depth = nullptr, *back = nullptr;
    ASSERT_EQ(d->GetDepthStencilSurface(&depth), S_OK);
    ASSERT_EQ(d->GetRenderTarget(0, &back), S_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(depth->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    const RECT corner{0, 0, 4, 4};
    // The flags are the read-only ones a screenshot would use; the rectangle shows that a part of
    // the back buffer can be locked too.
    EXPECT_EQ(back->LockRect(&locked, &corner, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK), S_OK);
    EXPECT_EQ(back->UnlockRect(), S_OK);
    // The objects have different interfaces, so the list holds them as IUnknown, which is enough
    // for Release. The two surfaces fetched from the device carry references of their own and are
    // released here as well.
    for (IUnknown* o : std::initializer_list<IUnknown*>{managed, dxt, defaultPool, dynamic, depth, back}) {
        o->Release();
    }
}

TEST_F(CLayerTest, TexturesHaveChainsAndLimits) {
    d3d9layer::CapabilityProfile p;
    ASSERT_TRUE(d3d9layer::ParseProfile(R"("P" { "Base" "dx7" "Caps" { "MaxTextureWidth" "256"
        "MaxTextureAspectRatio" "4" "TextureCaps" "0x902" } })",
                                        p, nullptr));
    IDirect3DDevice9* d = Device(16, 16, &p);
    IDirect3DTexture9* t = nullptr;
    // Zero levels asks for the full chain down to 1x1. The longer side decides its length: 64, 32,
    // 16, 8, 4, 2, 1 makes 7 levels.
    ASSERT_EQ(d->CreateTexture(64, 16, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    ASSERT_EQ(t->GetLevelCount(), 7u);
    const UINT widths[] = {64, 32, 16, 8, 4, 2, 1};
    // The short side reaches 1 at level 4 and stays there while the width goes on halving. The
    // small levels report their real size, not one rounded up to a 4x4 block.
    const UINT heights[] = {16, 8, 4, 2, 1, 1, 1};
    for (UINT level = 0; level < 7; ++level) {
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(t->GetLevelDesc(level, &desc), S_OK);
        EXPECT_EQ(desc.Width, widths[level]);
        EXPECT_EQ(desc.Height, heights[level]);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    }
    D3DSURFACE_DESC desc{};
    // Levels count from 0, so 7 is the first index past the end.
    EXPECT_EQ(t->GetLevelDesc(7, &desc), D3DERR_INVALIDCALL);
    // SetPriority returns the priority that was set before: first the initial 0, then the 3 from
    // this call.
    EXPECT_EQ(t->SetPriority(3), 0u);
    EXPECT_EQ(t->SetPriority(5), 3u);
    t->Release();
    // With automatic mipmaps the texture reports a single level, since the lower ones are not open
    // to the application.
    ASSERT_EQ(d->CreateTexture(64, 64, 1, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    EXPECT_EQ(t->GetLevelCount(), 1u);
    t->Release();

    struct Case {
        UINT w, h, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
    };
    // Examples: 128 / 16 = 8 is above the aspect limit of 4, and a 16x16 chain is 16, 8, 4, 2, 1,
    // five levels, so six are too many. Render targets and dynamic textures are refused in the
    // managed pool, a compressed format cannot be a render target, and a width of zero is not a
    // size.
    const Case refused[] = {
        {512, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},  // above the maximum width
        {128, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},  // aspect ratio 8 > 4
        {48, 48, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},   // not a power of two
        {16, 16, 6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},   // more levels than the chain
        {16, 16, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED},         // not offered
        {16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_DXT1, D3DPOOL_DEFAULT},
        {16, 16, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(d->CreateTexture(c.w, c.h, c.levels, c.usage, c.format, c.pool, &t, nullptr), D3DERR_INVALIDCALL)
            << c.w << "x" << c.h << " " << c.levels;
    }
    // Cube maps: the cube cap and the mip-cube cap (0x902 has no MIPCUBEMAP).
    IDirect3DCubeTexture9* cube = nullptr;
    // One level needs just the cube cap. The same size with 0 levels asks for a full chain and is
    // refused at the end of the test.
    ASSERT_EQ(d->CreateCubeTexture(8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    IDirect3DSurface9* face = nullptr;
    // Negative Z is the last of the six faces, numbered 5, so the cast 6 below is the first value
    // out of range.
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &face), S_OK);
    // The Release below still uses the surface from the first call, so a refused call must leave
    // the pointer alone.
    EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(6), 0, &face), D3DERR_INVALIDCALL);
    face->Release();
    cube->Release();
    EXPECT_EQ(d->CreateCubeTexture(8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(CLayerTest, DefaultPoolCountsAgainstTheBudget) {
    d3d9layer::CapabilityProfile p;
    // One 256x256 texture at 2 bytes a pixel takes 131072 bytes. Four take 524288; a fifth would
    // need 655360 and go over the budget.
    ASSERT_TRUE(d3d9layer::ParseProfile(R"("P" { "Base" "dx7" "VideoMemory" "600000" })", p, nullptr));
    IDirect3DDevice9* d = Device(16, 16, &p);
    std::vector<IDirect3DTexture9*> textures;
    IDirect3DTexture9* t = nullptr;
    HRESULT hr;
    while ((hr = d->CreateTexture(256, 256, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &t, nullptr)) == S_OK) {
        textures.push_back(t);
        // This ends the loop with a failure if the budget is not applied; otherwise it would go on
        // creating textures.
        ASSERT_LT(textures.size(), 10u);
    }
    EXPECT_EQ(hr, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(textures.size(), 4u);  // 4 × 131072 bytes fit in 600000
    // The exact figure also shows that the device's own back buffer and depth buffer are not part
    // of this count.
    EXPECT_EQ(d3d9layer::VideoMemoryInUse(d), 4u * 131072u);
    // The managed pool is not counted; releasing gives the memory back.
    ASSERT_EQ(d->CreateTexture(256, 256, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    t->Release();
    textures.back()->Release();
    textures.pop_back();
    EXPECT_EQ(d3d9layer::VideoMemoryInUse(d), 3u * 131072u);
    IDirect3DVertexBuffer9* vb = nullptr;
    // Three textures use 393216 bytes, which leaves 206784, too little for 300000.
    EXPECT_EQ(d->CreateVertexBuffer(300000, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    // Injected: one vertex buffer refused with E_OUTOFMEMORY, the next made.
    d3d9layer::FailCalls("CreateVertexBuffer", 1, E_OUTOFMEMORY);
    EXPECT_EQ(d->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), E_OUTOFMEMORY);
    ASSERT_EQ(d->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), S_OK);
    vb->Release();
    for (IDirect3DTexture9* texture : textures) {
        texture->Release();
    }
    // A count of zero shows that the released vertex buffer gave its memory back as well as the
    // textures.
    EXPECT_EQ(d3d9layer::VideoMemoryInUse(d), 0u);
}

TEST_F(CLayerTest, QueriesAnswerAsInjected) {
    IDirect3DDevice9* d = Device();
    IDirect3DQuery9* q = nullptr;
    // A null output pointer asks whether the query type is supported and creates nothing.
    EXPECT_EQ(d->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), S_OK);
    ASSERT_EQ(d->CreateQuery(D3DQUERYTYPE_EVENT, &q), S_OK);
    // The count is set before Issue. Two polls then answer S_FALSE and leave the result untouched,
    // and the third answers S_OK and writes TRUE.
    d3d9layer::SetQueryPendingPolls(2);
    ASSERT_EQ(q->Issue(D3DISSUE_END), S_OK);
    BOOL done = FALSE;
    // The size 4 is that of a BOOL, which is what an event query returns.
    EXPECT_EQ(q->GetData(&done, 4, D3DGETDATA_FLUSH), S_FALSE);
    EXPECT_EQ(q->GetData(&done, 4, D3DGETDATA_FLUSH), S_FALSE);
    EXPECT_EQ(done, FALSE);
    EXPECT_EQ(q->GetData(&done, 4, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(done, TRUE);
    q->Release();
    d3d9layer::FailCalls("CreateQuery", 1, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d->CreateQuery(D3DQUERYTYPE_EVENT, &q), D3DERR_NOTAVAILABLE);
    // The injected failure was spent on the call before. A number that is no query type gets
    // INVALIDCALL, while a known type that cannot be had gets NOTAVAILABLE.
    EXPECT_EQ(d->CreateQuery(D3DQUERYTYPE(2), &q), D3DERR_INVALIDCALL);
}

TEST_F(CLayerTest, ProfilesWithoutEventQueries) {
    d3d9layer::CapabilityProfile p;
    ASSERT_TRUE(d3d9layer::ParseProfile(R"("P" { "Base" "dx7" "EventQuery" "0" })", p, nullptr));
    IDirect3DQuery9* q = nullptr;
    // The type itself is valid, so the answer is NOTAVAILABLE and the caller can fall back to
    // working without event queries.
    EXPECT_EQ(Device(8, 8, &p)->CreateQuery(D3DQUERYTYPE_EVENT, &q), D3DERR_NOTAVAILABLE);
}

// Reads one A8R8G8B8 pixel of a surface as 0xAARRGGBB.
uint32_t Pixel(const d3d9layer::CSurface& s, int x, int y) {
    uint32_t v;
    // Rows are Pitch() bytes apart, which may be more than the width needs. The bytes lie as B, G,
    // R, A, so a little-endian read gives 0xAARRGGBB. Nothing checks x and y, so they must lie
    // inside the surface.
    std::memcpy(&v, s.Bits() + size_t(y) * s.Pitch() + size_t(x) * 4, 4);
    return v;
}

TEST_F(CLayerTest, ClearCoversTheViewportOrItsRectangles) {
    IDirect3DDevice9* d = Device(16, 8);
    const auto& back = *d3d9layer::DeviceOf(d)->BackBuffer();
    // This clear runs before the viewport is set and fills the whole 16x8 surface, so later checks
    // can tell untouched pixels from cleared ones.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 0.5f, 0), S_OK);
    D3DVIEWPORT9 vp{4, 2, 8, 4, 0, 1};
    ASSERT_EQ(d->SetViewport(&vp), S_OK);
    ASSERT_EQ(d->SetRenderState(D3DRS_COLORWRITEENABLE, 0), S_OK);  // ignored by clears
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80FF0000, 1.0f, 0), S_OK);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The viewport starts at (4,2) and is 8 by 4, so it covers x 4 to 11 and y 2 to 5; the
            // far edges are not part of it.
            const bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
            EXPECT_EQ(Pixel(back, x, y), inside ? 0x80FF0000u : 0xFF0000FFu) << x << "," << y;
        }
    }
    // Rectangles are clipped to the viewport.
    const RECT rects[] = {{0, 0, 6, 3}, {11, 5, 16, 8}, {0, 7, 2, 8}};
    ASSERT_EQ(d->Clear(3, rects, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), S_OK);
    EXPECT_EQ(Pixel(back, 4, 2), 0xFF00FF00u);
    EXPECT_EQ(Pixel(back, 5, 2), 0xFF00FF00u);
    EXPECT_EQ(Pixel(back, 6, 2), 0x80FF0000u);
    EXPECT_EQ(Pixel(back, 3, 2), 0xFF0000FFu);
    EXPECT_EQ(Pixel(back, 11, 5), 0xFF00FF00u);
    EXPECT_EQ(Pixel(back, 12, 5), 0xFF0000FFu);
    EXPECT_EQ(Pixel(back, 0, 7), 0xFF0000FFu);
    // Depth: D24 in the high bits.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(d->GetDepthStencilSurface(&depth), S_OK);
    const auto* ds = static_cast<d3d9layer::CSurface*>(depth);
    // 0.5 * 0xFFFFFF is 8388607.5, which rounds up to 0x800000; cutting it off would give
    // 0x7FFFFF. The shift drops the 8 bits below the depth. The two colour clears in between must
    // not have touched it.
    EXPECT_EQ(Pixel(*ds, 0, 0) >> 8, 0x800000u);
    // Depth values above 1 are refused, and so is a rectangle count without rectangles in the next
    // call.
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->SetDepthStencilSurface(nullptr), S_OK);
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // Unbinding dropped the device's reference, so this one is the last and the count reaches 0.
    // ds is not valid after this.
    EXPECT_EQ(depth->Release(), 0u);
    // The record holds the rectangle count followed by the edges of the first rectangle.
    EXPECT_EQ(CallRecord().Count("Clear", {3, 0, 0, 6, 3}), 1u);
}

TEST_F(CLayerTest, PresentCopiesAndStretchesIntoTheWindow) {
    IDirect3DDevice9* d = Device(4, 2);
    const RECT left{0, 0, 2, 2};
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), S_OK);
    ASSERT_EQ(d->Clear(1, &left, D3DCLEAR_TARGET, 0x80FFFFFF, 1.0f, 0), S_OK);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    const d3d9layer::WindowImage& image = d3d9layer::GetWindowImage(m_Window);
    EXPECT_EQ(image.presentCount, 1u);
    // The window keeps its bytes as R, G, B, A, while the back buffer holds B, G, R, A, so the
    // present has to swap the channels. Alpha is carried over: 0x80 becomes 128. The 16 bytes are
    // the first row, two pixels of each colour.
    const std::vector<uint8_t> expected = {255,  255,  255,  128, 255,  255,  255,  128,
                                           0x10, 0x20, 0x30, 255, 0x10, 0x20, 0x30, 255};
    EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin(), image.pixels.begin() + 16), expected);

    // The left half stretched over a larger window.
    HWND big = d3d9layer::CreateWindow(8, 4);
    ASSERT_EQ(d->Present(&left, nullptr, big, nullptr), S_OK);
    const d3d9layer::WindowImage& stretched = d3d9layer::GetWindowImage(big);
    for (size_t i = 0; i < stretched.pixels.size(); i += 4) {
        // Blue is 255 in the left half and 0x30 in the right one, so a lower value would mean that
        // the stretch read beyond the source rectangle.
        EXPECT_EQ(stretched.pixels[i + 2], 255) << i;
    }
    // The right edge of 5 is past the back buffer's width of 4.
    const RECT outside{0, 0, 5, 2};
    EXPECT_EQ(d->Present(&outside, nullptr, big, nullptr), D3DERR_INVALIDCALL);
    const RECT half{0, 0, 4, 2};
    ASSERT_EQ(d->Present(nullptr, &half, big, nullptr), S_OK);  // into the top-left quarter
    // The 4x2 frame lands pixel for pixel, so x = 3 shows the right half's colour. The reference
    // was taken before this present, so it must follow the window's current image.
    EXPECT_EQ(stretched.pixels[(0 * 8 + 3) * 4], 0x10);
    EXPECT_EQ(stretched.pixels[(2 * 8 + 3) * 4], 255);  // outside dst: the earlier present stays
    d3d9layer::DestroyWindow(big);
}

TEST_F(CLayerTest, CopiesBetweenSurfaces) {
    IDirect3DDevice9* d = Device(4, 4);
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), S_OK);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(d->CreateTexture(2, 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &texture, nullptr),
              S_OK);
    IDirect3DSurface9 *level = nullptr, *back = nullptr, *sys = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), S_OK);
    ASSERT_EQ(d->GetRenderTarget(0, &back), S_OK);
    // The copy halves the size and converts from 32 to 16 bits at once. The source is one flat
    // colour, so scaling cannot change the value.
    ASSERT_EQ(d->StretchRect(back, nullptr, level, nullptr, D3DTEXF_NONE), S_OK);
    const auto* converted = static_cast<d3d9layer::CSurface*>(level);
    uint16_t v;
    std::memcpy(&v, converted->Bits(), 2);
    // 51 * 31 / 255 = 6.2, 102 * 63 / 255 = 25.2 and 153 * 31 / 255 = 18.6, which round to 6, 25
    // and 19.
    EXPECT_EQ(v, (6u << 11) | (25u << 5) | 19u);  // 0x33, 0x66, 0x99 in 5-6-5
    EXPECT_EQ(d->StretchRect(level, nullptr, back, nullptr, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
    // 3x3 fits the 4x4 back buffer but not the 2x2 level, so it is the destination that makes the
    // call fail.
    const RECT outside{0, 0, 3, 3};
    EXPECT_EQ(d->StretchRect(back, &outside, level, &outside, D3DTEXF_NONE), D3DERR_INVALIDCALL);

    ASSERT_EQ(d->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), S_OK);
    // The system memory surface matches the back buffer in size and format, as this copy requires.
    // The last pixel is checked to see that it reaches the far corner.
    ASSERT_EQ(d->GetRenderTargetData(back, sys), S_OK);
    EXPECT_EQ(Pixel(*static_cast<d3d9layer::CSurface*>(sys), 3, 3), 0xFF336699u);
    EXPECT_EQ(d->GetRenderTargetData(level, sys), D3DERR_INVALIDCALL);  // sizes differ
    IDirect3DSurface9* multisampled = nullptr;
    ASSERT_EQ(d->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &multisampled, nullptr),
              S_OK);
    EXPECT_EQ(d->GetRenderTargetData(multisampled, sys), D3DERR_INVALIDCALL);  // resolve first
    // A StretchRect onto a surface without multisampling is the resolve, after which the back
    // buffer could be read back.
    ASSERT_EQ(d->StretchRect(multisampled, nullptr, back, nullptr, D3DTEXF_NONE), S_OK);
    multisampled->Release();
    for (IUnknown* o : std::initializer_list<IUnknown*>{level, texture, back, sys}) {
        o->Release();
    }
}

}  // namespace
