/*
 * Keeps textures in a table sorted by id and mirrors, for each texture stage, the texture it shows
 * and its sampler state. Creation, edits, stage binding and render-target switches go through that
 * table. Stages and the texture being edited refer to it by index, so the methods that insert or
 * erase a record carry the stage bindings over by id. Edits act on the texture chosen by
 * ModifyTexture, and the first of them may switch to another of its copies. Without a usable
 * device the device calls are skipped, while most of the bookkeeping goes on.
 */
#include "textures/textures_dx8.h"

#include <algorithm>
#include <cstring>

#include "d3d9layer/d3dx9.h"
#include "state/drop_message.h"

namespace {

template <class T>
void ReleaseRef(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

}  // namespace

// A non-null result also proves that m_pHost is set, which is why callers that have tested it use
// the host without a check of their own.
IDirect3DDevice9* CTexturesDX8::Device() const {
    if (!m_pHost || m_pHost->IsDeactivated()) return nullptr;
    return m_pHost->GetDevice();
}

// ---- The table.

int CTexturesDX8::LowerBound(int id) const {
    // Binary search for the first record whose id is not below the given one, or TextureCount() if
    // there is none. With ids 2, 5 and 9, id 5 gives 1 and id 6 gives 2, the place where
    // ResetRecord would insert it.
    const auto it = std::lower_bound(m_Textures.begin(), m_Textures.end(), id,
                                     [](const TextureRecord& record, int value) { return record.id < value; });
    return static_cast<int>(it - m_Textures.begin());
}

int CTexturesDX8::FindIndex(int id) const {
    const int index = LowerBound(id);
    return index < TextureCount() && m_Textures[index].id == id ? index : -1;
}

// A record alone is not enough, because creation without a device leaves one whose objects are
// null. For colour textures copy 0 stands for all copies.
bool CTexturesDX8::IsTexture(int id) const {
    const int index = FindIndex(id);
    if (index < 0) return false;
    const TextureRecord& record = m_Textures[index];
    return record.depth ? record.depthSurface != nullptr : (!record.copies.empty() && record.copies[0] != nullptr);
}

// Turns stage indices into ids before records move. INT32_MIN marks a stage with nothing bound, so
// 0 and ordinary negative ids can still be told from it.
std::vector<int> CTexturesDX8::SaveBindings() const {
    std::vector<int> ids(kMaxStages, 0);
    for (int i = 0; i < kMaxStages; ++i) {
        const int index = m_Stages[i].boundIndex;
        ids[i] = index >= 0 && index < TextureCount() ? m_Textures[index].id : INT32_MIN;
    }
    return ids;
}

// Looks the saved ids up in the changed table; an id that is gone leaves its stage unbound in the
// records. No device call is made here, so a stage whose texture object changed has to be bound
// again, as CreateTexture does.
void CTexturesDX8::RestoreBindings(const std::vector<int>& ids) {
    for (int i = 0; i < kMaxStages; ++i) m_Stages[i].boundIndex = ids[i] == INT32_MIN ? -1 : FindIndex(ids[i]);
}

// A negative first turns lightmap accounting off. The range is read when a texture is created and
// the answer stored in its record, so a later change does not affect existing textures.
void CTexturesDX8::SetTextureIdRange(int first, int last) {
    m_LightmapIdFirst = first;
    m_LightmapIdLast = last;
}

// Objects is the number of copies made or released and sign is 1 or -1: three copies of 1000 bytes
// released add -3000. The count is forced because textures also come and go outside frames.
void CTexturesDX8::CountAllocation(const TextureRecord& record, int objects, int sign) {
    if (!m_pHost || record.byteSize == 0 || objects == 0) return;
    const MaterialSystemCountedStat stat = record.lightmap ? MATERIAL_SYSTEM_STATS_LIGHTMAP_BYTES_ALLOCATED
                                                           : MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED;
    m_pHost->IncrementCountedStat(stat, sign * objects * record.byteSize, true);
}

// Releases what the record holds and takes its bytes off the statistics. It needs byteSize and the
// lightmap flag as they were at creation, so it must run before the record is overwritten. Null
// copies are not counted, matching the count of successful copies in CreateTexture.
void CTexturesDX8::ReleaseObjects(TextureRecord& record) {
    int released = 0;
    if (record.depthSurface) {
        ReleaseRef(record.depthSurface);
        ++released;
    }
    for (auto*& texture : record.copies) {
        if (!texture) continue;
        ReleaseRef(texture);
        --m_LiveTextures;
        ++released;
    }
    CountAllocation(record, released, -1);
    record.copies.clear();
}

// Makes one texture object and raises the live count that ReleaseObjects lowers again. The caller
// owns the result; every failure gives nullptr, so callers must be able to store or handle that.
IDirect3DBaseTexture9* CTexturesDX8::CreateD3DTexture(int width, int height, ImageFormatCode format, int mipCount,
                                                      int flags) {
    IDirect3DDevice9* device = Device();
    if (!device) return nullptr;
    const D3DFORMAT d3dFormat = m_pHost->GetD3DTextureFormat(format, (flags & kRenderTarget) != 0);
    if (d3dFormat == D3DFMT_UNKNOWN) {
        DropMessage("ShaderAPIDX8::CreateD3DTexture: Invalid color format!\n");
        return nullptr;
    }
    DWORD usage = 0;
    if (flags & kRenderTarget) usage |= D3DUSAGE_RENDERTARGET;
    if (flags & kDynamic) usage |= D3DUSAGE_DYNAMIC;
    if (flags & kAutoMips) usage |= D3DUSAGE_AUTOGENMIPMAP;
    const bool managed = (flags & kManaged) != 0;
    // Direct3D 9 does not accept render-target or dynamic usage in the managed pool, so those
    // flags cannot be combined with kManaged.
    const D3DPOOL pool = managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    IDirect3DBaseTexture9* texture = nullptr;
    HRESULT hr;
    if (flags & kCube) {
        IDirect3DCubeTexture9* cube = nullptr;
        hr = device->CreateCubeTexture(static_cast<UINT>(width), static_cast<UINT>(mipCount), usage, d3dFormat, pool,
                                       &cube, nullptr);
        texture = cube;
    } else {
        IDirect3DTexture9* plain = nullptr;
        hr = device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), static_cast<UINT>(mipCount),
                                   usage, d3dFormat, pool, &plain, nullptr);
        texture = plain;
    }
    if (hr == S_OK && texture) {
        ++m_LiveTextures;
        return texture;
    }
    // Running out of video memory is reported only for managed textures; in the default pool the
    // caller just gets nullptr.
    if (hr == E_OUTOFMEMORY)
        DropMessage("ShaderAPIDX8::CreateD3DTexture: E_OUTOFMEMORY\n");
    else if (hr == D3DERR_INVALIDCALL)
        DropMessage("ShaderAPIDX8::CreateD3DTexture: D3DERR_INVALIDCALL\n");
    else if (hr == D3DERR_OUTOFVIDEOMEMORY && managed)
        DropMessage("ShaderAPIDX8::CreateD3DTexture: D3DERR_OUTOFVIDEOMEMORY\n");
    return nullptr;
}

// texelCount and byteSize of one copy: every level, six faces for cube textures.
void CTexturesDX8::ComputeSize(TextureRecord& record) {
    record.texelCount = 0;
    record.byteSize = 0;
    IDirect3DBaseTexture9* texture = record.copies.empty() ? nullptr : record.copies[0];
    if (!texture) return;
    const int faces = record.cube ? 6 : 1;
    int64_t texels = 0, bytes = 0;
    for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc{};
        const HRESULT hr = record.cube ? static_cast<IDirect3DCubeTexture9*>(texture)->GetLevelDesc(level, &desc)
                                       : static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(level, &desc);
        // A failing level ends the sum, and what was added up so far is kept.
        if (hr != S_OK) break;
        texels += int64_t{desc.Width} * desc.Height;
        bytes += GetImageMemoryRequired64(static_cast<int>(desc.Width), static_cast<int>(desc.Height),
                                          m_pHost->ImageFormatFromD3D(desc.Format), false);
    }
    // Summed in 64 bits and capped to fit the int fields. A 256×256 texture with all nine levels
    // has 87381 texels, and a cube of that size six times as many, 524286.
    record.texelCount = static_cast<int>(std::min<int64_t>(texels * faces, INT32_MAX));
    record.byteSize = static_cast<int>(std::min<int64_t>(bytes * faces, INT32_MAX));
}

// Gives the id an empty record, reusing its slot or inserting one in id order, and returns the
// index. An insertion shifts the records behind it and may move the whole table in memory, so
// callers save the bindings before the call and take references only after it.
int CTexturesDX8::ResetRecord(int id) {
    int index = FindIndex(id);
    if (index >= 0) {
        ReleaseObjects(m_Textures[index]);
        // The device holds its own reference to a texture set on a stage, so the old object lives
        // until this drops it.
        UnbindEverywhere(index);
    } else {
        index = LowerBound(id);
        m_Textures.insert(m_Textures.begin() + index, TextureRecord{});
    }
    m_Textures[index] = TextureRecord{};
    m_Textures[index].id = id;
    return index;
}

void CTexturesDX8::CreateTexture(int id, int width, int height, ImageFormatCode format, int mipCount, int copies,
                                 int flags) {
    // Must come before ResetRecord, which clears the stages that show this id; the saved ids let
    // them show the new texture afterwards.
    const std::vector<int> bindings = SaveBindings();
    const int index = ResetRecord(id);
    TextureRecord& record = m_Textures[index];
    record.cube = (flags & kCube) != 0;
    record.lightmap = m_LightmapIdFirst >= 0 && id >= m_LightmapIdFirst && id <= m_LightmapIdLast;
    // There is at least one copy slot, even if creation fails; a null slot can be filled later by
    // TexImage2D.
    const int count = std::max(copies, 1);
    for (int i = 0; i < count; ++i) record.copies.push_back(CreateD3DTexture(width, height, format, mipCount, flags));
    IDirect3DBaseTexture9* first = record.copies[0];
    // Render targets are treated as having one level whatever the object reports, which also turns
    // mip filtering off for them and makes EditTarget refuse levels above 0.
    record.mipCount = (flags & kRenderTarget) || !first ? 1 : static_cast<int>(first->GetLevelCount());
    record.mipFilter = record.mipCount == 1 ? D3DTEXF_NONE : D3DTEXF_LINEAR;
    ComputeSize(record);
    // Only copies that exist are charged, each at the size ComputeSize took from copy 0.
    int made = 0;
    for (auto* texture : record.copies) made += texture != nullptr;
    CountAllocation(record, made, 1);
    RestoreBindings(bindings);
    // Stages that showed the old texture of this id show the new one.
    for (int i = 0; i < kMaxStages; ++i)
        if (m_Stages[i].boundIndex == index) BindRecord(i, index, true);
}

// Makes a depth surface instead of a texture object. Its record has no copies and a byteSize of 0,
// so it does not show up in the allocation statistics, and EditTarget refuses to edit it.
void CTexturesDX8::CreateDepthTexture(int id, ImageFormatCode format, int width, int height) {
    (void)format;  // depth textures are made in the device's depth format
    const std::vector<int> bindings = SaveBindings();
    TextureRecord& record = m_Textures[ResetRecord(id)];
    record.depth = true;
    if (IDirect3DDevice9* device = Device()) {
        const HRESULT hr = device->CreateDepthStencilSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                                             m_pHost->GetDepthTextureFormat(), D3DMULTISAMPLE_NONE, 0,
                                                             TRUE, &record.depthSurface, nullptr);
        if (hr != S_OK) {
            // IsTexture and SetRenderTarget test this pointer, so a failed creation must leave it
            // null.
            record.depthSurface = nullptr;
            if (hr == D3DERR_OUTOFVIDEOMEMORY) DropMessage("ShaderAPIDX8::CreateD3DTexture: D3DERR_OUTOFVIDEOMEMORY\n");
            if (hr == D3DERR_INVALIDCALL) DropMessage("ShaderAPIDX8::CreateD3DTexture: D3DERR_INVALIDCALL\n");
        }
    }
    RestoreBindings(bindings);
}

// Unbinding comes before SaveBindings, so the stages that showed this texture are saved as empty;
// the others are found again by id after the erase. An unknown id is ignored.
void CTexturesDX8::DeleteTexture(int id) {
    const int index = FindIndex(id);
    if (index < 0) return;
    ReleaseObjects(m_Textures[index]);
    UnbindEverywhere(index);
    const std::vector<int> bindings = SaveBindings();
    m_Textures.erase(m_Textures.begin() + index);
    // Erasing moves later records down by one: after index 3 goes, an edited texture at index 5 is
    // at 4. If the edited texture itself goes, edits do nothing until the next ModifyTexture.
    if (m_ModifiedIndex == index)
        m_ModifiedIndex = -1;
    else if (m_ModifiedIndex > index)
        --m_ModifiedIndex;
    RestoreBindings(bindings);
}

// Deletes from the back, so no remaining record has to move.
void CTexturesDX8::DeleteAll() {
    while (!m_Textures.empty()) DeleteTexture(m_Textures.back().id);
    m_ModifiedIndex = -1;
}

// Gives the surface of one level of the current copy with a reference the caller must release. The
// face matters only for cube textures.
IDirect3DSurface9* CTexturesDX8::LevelSurface(const TextureRecord& record, int level, int face) const {
    IDirect3DBaseTexture9* texture = record.Current();
    if (!texture) return nullptr;
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr =
        record.cube ? static_cast<IDirect3DCubeTexture9*>(texture)->GetCubeMapSurface(
                          static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(level), &surface)
                    : static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(static_cast<UINT>(level), &surface);
    return hr == S_OK ? surface : nullptr;
}

// Level 0, and for cube textures the first face; the caller releases it. Depth textures are
// refused, which keeps them from being used as a colour target.
IDirect3DSurface9* CTexturesDX8::GetTextureSurface(int id) {
    const int index = FindIndex(id);
    if (index < 0 || m_Textures[index].depth || !Device()) return nullptr;
    return LevelSurface(m_Textures[index], 0, 0);
}

// ---- Edits.

void CTexturesDX8::ModifyTexture(int id) {
    // An unknown id gives -1, and the edits that follow do nothing. For textures with several
    // copies the switch is only noted here and made by the first accepted edit, so choosing a
    // texture without editing it changes nothing on screen.
    m_ModifiedIndex = FindIndex(id);
    if (m_ModifiedIndex >= 0 && m_Textures[m_ModifiedIndex].copies.size() > 1)
        m_Textures[m_ModifiedIndex].advanceCopyPending = true;
}

// The gate for edits of pixels: gives the chosen record, or nullptr if the level cannot be edited.
// A refused level returns before the copy switch, so the switch stays pending for the next edit.
CTexturesDX8::TextureRecord* CTexturesDX8::EditTarget(int level) {
    if (m_ModifiedIndex < 0 || m_ModifiedIndex >= TextureCount()) return nullptr;
    TextureRecord& record = m_Textures[m_ModifiedIndex];
    if (record.depth || level < 0 || (level > 0 && !m_pHost->SupportsMipLevelEdits()) || level >= record.mipCount)
        return nullptr;
    // Moves on one copy per ModifyTexture, with four copies 0, 1, 2, 3, 0, so that pixels used by
    // earlier draws are not overwritten. The new copy does not take over the old one's contents:
    // after a partial edit the rest is what that copy held before.
    if (record.advanceCopyPending) {
        record.currentCopy = (record.currentCopy + 1) % static_cast<int>(record.copies.size());
        // Stages still show the previous copy and are cleared; the texture has to be bound again
        // before it is drawn with.
        UnbindEverywhere(m_ModifiedIndex);
        record.advanceCopyPending = false;
    }
    return &record;
}

// Locks a rectangle of one level and points the writer at it. On true the caller must call
// TexUnlock before choosing another texture, since the unlock finds the surface through the chosen
// one. On false nothing is locked and the writer is unchanged.
bool CTexturesDX8::TexLock(int level, int face, int x, int y, int width, int height, CPixelWriter& writer) {
    TextureRecord* record = EditTarget(level);
    if (!record || !Device()) return false;
    IDirect3DSurface9* surface = LevelSurface(*record, level, face);
    if (!surface) return false;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    const RECT rect{x, y, x + width, y + height};
    D3DLOCKED_RECT locked{};
    const HRESULT hr = surface->LockRect(&locked, &rect, D3DLOCK_NOSYSLOCK);
    surface->Release();  // the texture keeps the surface
    if (hr != S_OK) return false;
    // The locked memory starts at the rectangle's corner, so the writer's Seek(0, 0) is the pixel
    // (x, y) of the level. The format is the one the device really made, not the one asked for.
    writer.SetPixelMemory(m_pHost->ImageFormatFromD3D(desc.Format), locked.pBits, locked.Pitch);
    m_LockedLevel = level;
    m_LockedFace = face;
    return true;
}

void CTexturesDX8::TexUnlock() {
    // 255 means that nothing is locked, so an extra call does nothing.
    if (m_LockedLevel == 255) return;
    if (m_ModifiedIndex >= 0 && m_ModifiedIndex < TextureCount() && Device()) {
        // Fetches the surface anew, because TexLock kept only the level and face. This relies on
        // the current copy not having changed since the lock.
        if (IDirect3DSurface9* surface = LevelSurface(m_Textures[m_ModifiedIndex], m_LockedLevel, m_LockedFace)) {
            surface->UnlockRect();
            surface->Release();
        }
    }
    m_LockedLevel = 255;
}

// Locks the rectangle, converts the source pixels straight into it and counts the upload. Returns
// false, with nothing counted, if the surface, the lock or the conversion fails.
bool CTexturesDX8::BlitTextureBits(TextureRecord& record, int level, int face, int x, int y, int width, int height,
                                   ImageFormatCode srcFormat, int srcStride, const void* data) {
    IDirect3DSurface9* surface = LevelSurface(record, level, face);
    if (!surface) return false;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    const ImageFormatCode dstFormat = m_pHost->ImageFormatFromD3D(desc.Format);
    const RECT rect{x, y, x + width, y + height};
    D3DLOCKED_RECT locked{};
    if (surface->LockRect(&locked, &rect, D3DLOCK_NOSYSLOCK) != S_OK) {
        DropMessage("CShaderAPIDX8::BlitTextureBits: couldn't lock texture rect\n");
        surface->Release();
        return false;
    }
    const bool converted =
        ConvertImageFormat(static_cast<const uint8*>(data), srcFormat, static_cast<uint8*>(locked.pBits), dstFormat,
                           width, height, srcStride, locked.Pitch);
    // The unlock comes before the conversion result is looked at, so a failed conversion does not
    // leave the surface locked.
    if (surface->UnlockRect() != S_OK) DropMessage("CShaderAPIDX8::BlitTextureBits: couldn't unlock texture rect\n");
    surface->Release();
    if (!converted) return false;
    // Bytes are counted in the texture's own format, not the source's, and without force, so
    // uploads outside frames stay out of the frame values.
    m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_DOWNLOADED,
                                  GetImageMemoryRequired(width, height, dstFormat, false), false);
    m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_TEXELS_DOWNLOADED, width * height, false);
    m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_UPLOADS, 1, false);
    return true;
}

void CTexturesDX8::TexImage2D(int level, int face, ImageFormatCode format, int width, int height,
                              ImageFormatCode srcFormat, const void* data) {
    TextureRecord* record = EditTarget(level);
    if (!record || !Device() || !data || width <= 0 || height <= 0) return;
    // The format matters only if the texture object is made below. An existing one keeps its
    // format, and BlitTextureBits converts the pixels to it.
    format = m_pHost->GetNearestSupportedFormat(format);
    if (!record->Current()) {
        // Made now at the size of level 0, whichever level is uploaded first.
        IDirect3DBaseTexture9* texture =
            CreateD3DTexture(width << level, height << level, format, level == 0 ? 1 : 0, kManaged);
        if (!texture) return;
        record->copies[record->currentCopy] = texture;
        if (record->currentCopy == 0) {
            // The record's level count, mip filter and size describe copy 0, as in CreateTexture,
            // so they are taken only when that copy is made.
            record->mipCount = static_cast<int>(texture->GetLevelCount());
            record->mipFilter = record->mipCount == 1 ? D3DTEXF_NONE : D3DTEXF_LINEAR;
            ComputeSize(*record);
            CountAllocation(*record, 1, 1);
        }
    }
    BlitTextureBits(*record, level, face, 0, 0, width, height, srcFormat, 0, data);
}

// Unlike TexImage2D this never makes a missing texture object; without one the call is ignored.
// The rectangle is passed on unclipped, so it must lie within the level.
void CTexturesDX8::TexSubImage2D(int level, int face, int x, int y, int width, int height, ImageFormatCode srcFormat,
                                 int srcStride, const void* data) {
    TextureRecord* record = EditTarget(level);
    if (!record || !Device() || !record->Current() || !data) return;
    BlitTextureBits(*record, level, face, x, y, width, height, srcFormat, srcStride, data);
}

// Sets all copies, since each takes its turn as the one being shown. In Direct3D 9 the priority
// affects managed textures only.
void CTexturesDX8::TexSetPriority(int priority) {
    if (m_ModifiedIndex < 0 || m_ModifiedIndex >= TextureCount() || !Device()) return;
    for (auto* texture : m_Textures[m_ModifiedIndex].copies)
        if (texture) texture->SetPriority(static_cast<DWORD>(priority));
}

// Stores the filter in the record only. The device gets it when BindRecord next sends the
// texture's state; binding the same texture to a stage that already shows it returns early and
// sends nothing.
void CTexturesDX8::TexMinFilter(int mode) {
    if (m_ModifiedIndex < 0 || m_ModifiedIndex >= TextureCount()) return;
    TextureRecord& record = m_Textures[m_ModifiedIndex];
    if (mode < 0 || mode > 6) {
        DropMessage("CShaderAPIDX8::TexMinFilter: Unknown texFilterMode\n");
        return;
    }
    // Both tables are indexed by mode. Mode 1 is linear without mipmaps, mode 2 takes the nearest
    // texel of the nearest level, and mode 5 is linear within and between levels.
    static constexpr D3DTEXTUREFILTERTYPE kMin[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_POINT,      D3DTEXF_LINEAR,
                                                    D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC};
    static constexpr D3DTEXTUREFILTERTYPE kMip[] = {D3DTEXF_NONE,   D3DTEXF_NONE,   D3DTEXF_POINT, D3DTEXF_POINT,
                                                    D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR};
    record.minFilter = kMin[mode];
    // A texture with one level keeps its mip filter off whatever the mode asks for.
    record.mipFilter = record.mipCount == 1 ? D3DTEXF_NONE : kMip[mode];
}

// Magnification never reads smaller levels, so the four mipmap modes, 2 to 5, are reported and the
// old filter stays.
void CTexturesDX8::TexMagFilter(int mode) {
    if (m_ModifiedIndex < 0 || m_ModifiedIndex >= TextureCount()) return;
    TextureRecord& record = m_Textures[m_ModifiedIndex];
    switch (mode) {
        case 0:
            record.magFilter = D3DTEXF_POINT;
            break;
        case 1:
            record.magFilter = D3DTEXF_LINEAR;
            break;
        case 6:
            record.magFilter = D3DTEXF_ANISOTROPIC;
            break;
        case 2:
            DropMessage("CShaderAPIDX8::TexMagFilter: SHADER_TEXFILTERMODE_NEAREST_MIPMAP_NEAREST is invalid\n");
            break;
        case 3:
            DropMessage("CShaderAPIDX8::TexMagFilter: SHADER_TEXFILTERMODE_LINEAR_MIPMAP_NEAREST is invalid\n");
            break;
        case 4:
            DropMessage("CShaderAPIDX8::TexMagFilter: SHADER_TEXFILTERMODE_NEAREST_MIPMAP_LINEAR is invalid\n");
            break;
        case 5:
            DropMessage("CShaderAPIDX8::TexMagFilter: SHADER_TEXFILTERMODE_LINEAR_MIPMAP_LINEAR is invalid\n");
            break;
        default:
            DropMessage("CShaderAPIDX8::TexMAGFilter: Unknown texFilterMode\n");
            break;
    }
}

// Coordinate 0 is U and 1 is V. An unknown mode is reported but still stores clamp; an unknown
// coordinate stores nothing. As with the filters, the device sees the change at a later bind.
void CTexturesDX8::TexWrap(int coordinate, int mode) {
    if (m_ModifiedIndex < 0 || m_ModifiedIndex >= TextureCount()) return;
    TextureRecord& record = m_Textures[m_ModifiedIndex];
    D3DTEXTUREADDRESS address = D3DTADDRESS_CLAMP;
    if (mode == 1)
        address = D3DTADDRESS_WRAP;
    else if (mode != 0)
        DropMessage("CShaderAPIDX8::TexWrap: unknown wrapMode\n");
    if (coordinate == 0)
        record.addressU = address;
    else if (coordinate == 1)
        record.addressV = address;
    else
        DropMessage("CShaderAPIDX8::TexWrap: unknown coord\n");
}

// ---- Stages.

void CTexturesDX8::SetSampler(int stage, D3DSAMPLERSTATETYPE type, DWORD value, DWORD& cached, bool counted) {
    // cached is the stage's own field for this state, passed by reference. An unchanged value
    // costs neither a device call nor a count, so code that sets these states directly on the
    // device must update the field too, as ResetStages does.
    if (cached == value) return;
    cached = value;
    if (IDirect3DDevice9* device = Device()) device->SetSamplerState(static_cast<DWORD>(stage), type, value);
    if (counted && m_pHost) m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_DYNAMIC_STATE, 1, false);
}

// Clears the stage on the device but leaves boundIndex alone. ApplyTextureEnable depends on that
// to bring the texture back; callers that really drop the binding reset the index themselves.
void CTexturesDX8::UnbindStage(int stage) {
    if (IDirect3DDevice9* device = Device()) device->SetTexture(static_cast<DWORD>(stage), nullptr);
    if (m_pHost) m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_STATE, 1, false);
}

// Has to run while index still means the same record, so before an erase moves the table.
void CTexturesDX8::UnbindEverywhere(int index) {
    for (int i = 0; i < kMaxStages; ++i) {
        if (m_Stages[i].boundIndex != index) continue;
        UnbindStage(i);
        m_Stages[i].boundIndex = -1;
    }
}

// Makes a stage show a record: sets the texture, counts its use and sends its sampler state. A
// negative index empties the stage. force sends everything again for an unchanged index, which is
// needed when the object behind it is new or the stage was just enabled.
void CTexturesDX8::BindRecord(int stage, int index, bool force) {
    StageRecord& s = m_Stages[stage];
    if (index < 0) {
        UnbindStage(stage);
        s.boundIndex = -1;
        return;
    }
    if (index == s.boundIndex && !force) return;
    s.boundIndex = index;
    // A disabled stage only remembers the index; ApplyTextureEnable does the binding when the
    // stage is switched on.
    if (!s.enabled) return;
    TextureRecord& record = m_Textures[index];
    if (IDirect3DDevice9* device = Device()) device->SetTexture(static_cast<DWORD>(stage), record.Current());
    m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_STATE, 1, false);
    m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_TEXELS, record.texelCount, false);
    m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_BYTES, record.byteSize, false);
    const int frame = m_pHost->GetFrameCount();
    // The unique counts grow once per texture and frame, however many stages and binds use it. A
    // texture last bound in frame 10 counts as unique in frame 11; if it is next bound in frame 12
    // instead, its bytes count as new this frame too.
    if (record.lastBoundFrame != frame) {
        if (frame != record.lastBoundFrame + 1)
            m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_NEW_THIS_FRAME, record.byteSize, false);
        m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXELS, record.texelCount, false);
        m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_UNIQUE_BYTES, record.byteSize, false);
        m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXTURES, 1, false);
        record.lastBoundFrame = frame;
    }
    const bool filtering = m_pHost->AllowsFiltering();
    SetSampler(stage, D3DSAMP_ADDRESSU, record.addressU, s.addressU);
    SetSampler(stage, D3DSAMP_ADDRESSV, record.addressV, s.addressV);
    SetSampler(stage, D3DSAMP_MINFILTER, filtering ? DWORD{record.minFilter} : 0, s.minFilter);
    SetSampler(stage, D3DSAMP_MAGFILTER, filtering ? DWORD{record.magFilter} : 0, s.magFilter);
    // Without mipmapping the value is 0, D3DTEXF_NONE, which makes Direct3D sample the top level
    // only.
    SetSampler(stage, D3DSAMP_MIPFILTER, m_pHost->AllowsMipmapping() ? DWORD{record.mipFilter} : 0, s.mipFilter, true);
}

void CTexturesDX8::BindTexture(int stage, int id) {
    if (stage < 0 || stage >= kMaxStages) return;
    // Only -1 empties the stage; an id not in the table leaves it showing what it showed before.
    if (id == -1) {
        BindRecord(stage, -1, false);
        return;
    }
    const int index = FindIndex(id);
    if (index >= 0) BindRecord(stage, index, false);
}

// Disabling takes the texture off the device but keeps the stage's index, so enabling again
// restores it, or whatever was bound meanwhile. Enabling is forced because the index itself has
// not changed.
void CTexturesDX8::ApplyTextureEnable(bool enabled, int stage) {
    if (stage < 0 || stage >= kMaxStages) return;
    m_Stages[stage].enabled = enabled;
    if (enabled)
        BindRecord(stage, m_Stages[stage].boundIndex, true);
    else
        UnbindStage(stage);
}

void CTexturesDX8::SetSRGBRead(int stage, bool enable) {
    if (stage < 0 || stage >= kMaxStages || m_Stages[stage].sRGB == enable) return;
    m_Stages[stage].sRGB = enable;
    if (IDirect3DDevice9* device = Device())
        device->SetSamplerState(static_cast<DWORD>(stage), D3DSAMP_SRGBTEXTURE, enable ? TRUE : FALSE);
}

void CTexturesDX8::SetAnisotropicLevel(int level) {
    // The level is capped at what the adapter can do: 16 asked for where 8 is the maximum gives 8
    // on each stage in use.
    level = std::min(level, m_pHost->GetMaxAnisotropy());
    const int units = std::min(m_pHost->GetTextureUnitCount(), kMaxStages);
    for (int i = 0; i < units; ++i) {
        m_Stages[i].maxAnisotropy = static_cast<DWORD>(level);
        if (IDirect3DDevice9* device = Device())
            device->SetSamplerState(static_cast<DWORD>(i), D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(level));
    }
}

void CTexturesDX8::SetTextureTransformFlags(int stage, DWORD value) {
    // An unchanged value returns before the device call and the count.
    if (stage < 0 || stage >= kMaxStages || m_Stages[stage].textureTransformFlags == value) return;
    m_Stages[stage].textureTransformFlags = value;
    if (IDirect3DDevice9* device = Device())
        device->SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS, value);
    m_pHost->IncrementCountedStat(MATERIAL_SYSTEM_STATS_DYNAMIC_STATE, 1, false);
}

void CTexturesDX8::EnableTextureTransform(int stage, int count, bool projected) {
    // The coordinate count and the projected flag share one value: three coordinates with
    // projection give 3 | 256 = 259.
    SetTextureTransformFlags(stage, static_cast<DWORD>(count) | (projected ? DWORD{D3DTTFF_PROJECTED} : 0));
}

void CTexturesDX8::SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) {
    if (stage < 0 || stage >= kMaxStages) return;
    const float values[4] = {m00, m01, m10, m11};
    float* stored = m_Stages[stage].bumpEnvMatrix;
    // Compares bits, not numbers, so 0.0 and -0.0 count as different and are sent again.
    if (std::memcmp(values, stored, sizeof(values)) == 0) return;
    if (IDirect3DDevice9* device = Device()) {
        for (int i = 0; i < 4; ++i) {
            // Direct3D takes float states as a DWORD with the same bits; a cast would turn 0.5
            // into 0. The four matrix states have consecutive numbers, so adding i picks the right
            // one.
            DWORD bits;
            std::memcpy(&bits, &values[i], 4);
            device->SetTextureStageState(static_cast<DWORD>(stage),
                                         static_cast<D3DTEXTURESTAGESTATETYPE>(D3DTSS_BUMPENVMAT00 + i), bits);
        }
    }
    std::memcpy(stored, values, sizeof(values));
}

// Puts the stage records and the device back to the same known defaults, which the checks for
// unchanged values elsewhere depend on. Textures have to be bound again afterwards.
void CTexturesDX8::ResetStages() {
    IDirect3DDevice9* device = Device();
    const int units = std::min(m_pHost ? m_pHost->GetTextureUnitCount() : 0, kMaxStages);
    for (int i = 0; i < kMaxStages; ++i) {
        StageRecord& s = m_Stages[i];
        // Whether a stage is enabled is the one thing that survives the reset.
        const bool enabled = s.enabled;
        s = StageRecord{};
        s.enabled = enabled;
        s.addressU = s.addressV = D3DTADDRESS_WRAP;
        s.magFilter = s.minFilter = D3DTEXF_POINT;
        s.mipFilter = D3DTEXF_NONE;
        s.maxAnisotropy = static_cast<DWORD>(m_pHost ? m_pHost->GetMaxAnisotropy() : 1);
        // The records are reset for all stages, but the device is only told about those the
        // adapter has.
        if (!device || i >= units) continue;
        const DWORD stage = static_cast<DWORD>(i);
        device->SetTexture(stage, nullptr);
        device->SetSamplerState(stage, D3DSAMP_ADDRESSU, s.addressU);
        device->SetSamplerState(stage, D3DSAMP_ADDRESSV, s.addressV);
        device->SetSamplerState(stage, D3DSAMP_MAGFILTER, s.magFilter);
        device->SetSamplerState(stage, D3DSAMP_MINFILTER, s.minFilter);
        device->SetSamplerState(stage, D3DSAMP_MIPFILTER, s.mipFilter);
        device->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, s.maxAnisotropy);
        device->SetSamplerState(stage, D3DSAMP_SRGBTEXTURE, FALSE);
        device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        for (int k = 0; k < 4; ++k) {
            DWORD bits;
            std::memcpy(&bits, &s.bumpEnvMatrix[k], 4);
            device->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(D3DTSS_BUMPENVMAT00 + k), bits);
        }
    }
}

// ---- Render targets.

void CTexturesDX8::SetRenderTarget(int colorId, int depthId) {
    // An id of -1 stands for the back buffer or the device's own depth surface. Both surfaces are
    // obtained before the device is touched, so an early return leaves the previous targets in
    // place.
    IDirect3DDevice9* device = Device();
    if (!device) return;
    // What is buffered was drawn for the target being left.
    m_pHost->FlushBufferedPrimitives();
    IDirect3DSurface9* color = nullptr;
    bool toTexture = false;
    if (colorId == -1) {
        color = m_pHost->GetBackBufferSurface();
        if (!color) return;
    } else {
        color = GetTextureSurface(colorId);
        if (!color) return;
        toTexture = true;
    }
    IDirect3DSurface9* depth = nullptr;
    if (depthId == -1) {
        depth = m_pHost->GetDepthBufferSurface();
    } else {
        // Only a depth texture made by CreateDepthTexture can be the depth target.
        const int index = FindIndex(depthId);
        if (index < 0 || !m_Textures[index].depth || !m_Textures[index].depthSurface) {
            DropMessage("CShaderAPIDX8::SetRenderTarget: %d is not a depth texture\n", depthId);
            color->Release();
            return;
        }
        depth = m_Textures[index].depthSurface;
        // The table owns this surface, so a reference is added to match the one
        // GetDepthBufferSurface hands over; the release at the end then fits both cases.
        depth->AddRef();
        toTexture = true;
    }
    device->SetRenderTarget(0, color);
    // A null depth surface is passed on and switches depth buffering off.
    device->SetDepthStencilSurface(depth);
    m_RenderingToTexture = toTexture;
    // The size comes from the colour surface even if only the depth target is a texture. For the
    // back buffer the stored size is left as it was, and GetRenderTargetSize does not report it.
    if (toTexture) {
        D3DSURFACE_DESC desc{};
        color->GetDesc(&desc);
        m_RenderTargetWidth = static_cast<int>(desc.Width);
        m_RenderTargetHeight = static_cast<int>(desc.Height);
    }
    // The device holds its own references to the targets now, so only the ones taken here are
    // given back.
    color->Release();
    if (depth) depth->Release();
}

// Returns false and leaves both outputs untouched while drawing goes to the back buffer with the
// device's depth surface; the caller must get the size elsewhere then.
bool CTexturesDX8::GetRenderTargetSize(int* width, int* height) const {
    if (!m_RenderingToTexture) return false;
    *width = m_RenderTargetWidth;
    *height = m_RenderTargetHeight;
    return true;
}

void CTexturesDX8::CopyRenderTargetToTexture(int id) {
    IDirect3DDevice9* device = Device();
    const int index = FindIndex(id);
    if (!device || index < 0) return;
    // The copy takes what is buffered with it.
    m_pHost->FlushBufferedPrimitives();
    IDirect3DSurface9* target = nullptr;
    if (device->GetRenderTarget(0, &target) != S_OK) return;
    if (IDirect3DSurface9* surface = LevelSurface(m_Textures[index], 0, 0)) {
        // Null rectangles mean the whole of both surfaces, so a target of another size is scaled
        // to fit level 0 of the texture.
        device->StretchRect(target, nullptr, surface, nullptr, D3DTEXF_NONE);
        surface->Release();
    }
    target->Release();
}

// Copies the current render target into system memory, where it can be locked, and returns the
// copy, which the caller releases. On failure it returns nullptr and does not write format.
IDirect3DSurface9* CTexturesDX8::GetRenderTargetSurface(ImageFormatCode* format) {
    IDirect3DDevice9* device = Device();
    if (!device) return nullptr;
    m_pHost->FlushBufferedPrimitives();
    IDirect3DSurface9* target = nullptr;
    if (device->GetRenderTarget(0, &target) != S_OK) return nullptr;
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DSurface9* source = target;
    IDirect3DSurface9* resolved = nullptr;
    // GetRenderTargetData does not accept a multisampled source, so the samples are first resolved
    // into a plain target of the same size and format.
    if (m_pHost->IsMultisampled() || desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
        if (device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, TRUE, &resolved,
                                       nullptr) != S_OK ||
            device->StretchRect(target, nullptr, resolved, nullptr, D3DTEXF_NONE) != S_OK) {
            ReleaseRef(resolved);
            target->Release();
            return nullptr;
        }
        source = resolved;
    }
    IDirect3DSurface9* copy = nullptr;
    // The system-memory surface must match the source in size and format, so conversion is left to
    // the caller.
    const bool ok = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                        nullptr) == S_OK &&
                    device->GetRenderTargetData(source, copy) == S_OK;
    // The pixels are in the copy by now, so both sources can go, whether or not the read worked.
    ReleaseRef(resolved);
    target->Release();
    if (!ok) {
        ReleaseRef(copy);
        return nullptr;
    }
    *format = m_pHost->ImageFormatFromD3D(desc.Format);
    return copy;
}

void CTexturesDX8::ReadPixels(int x, int y, int width, int height, unsigned char* data, ImageFormatCode format) {
    if (!data || width <= 0 || height <= 0) return;
    ImageFormatCode surfaceFormat = IMAGE_FORMAT_NONE;
    // The whole target is copied even for a small rectangle, and the call waits for the graphics
    // card, so it is slow.
    IDirect3DSurface9* surface = GetRenderTargetSurface(&surfaceFormat);
    if (!surface) return;
    const RECT rect{x, y, x + width, y + height};
    D3DLOCKED_RECT locked{};
    // If the lock fails, for example because the rectangle leaves the target, data is not written.
    if (surface->LockRect(&locked, &rect, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK) == S_OK) {
        ConvertImageFormat(static_cast<const uint8*>(locked.pBits), surfaceFormat, data, format, width, height,
                           locked.Pitch, 0);
        surface->UnlockRect();
    }
    surface->Release();
}

// ---- The internal ambient-cube texture.

namespace {

constexpr int kCubeEdge = 8;

// Per texel of the 8 × 8 faces: for each axis the ambient-cube face its sign selects and the squared component of
// the texel's direction.
struct CubeTexel {
    int face[3];
    float weight[3];
};

// The table is built on the first call and shared afterwards. It is indexed by cube face, row j
// and column k, and the directions do not depend on the lighting, so an update only has to weigh
// colours.
const CubeTexel (&CubeDirections())[6][kCubeEdge][kCubeEdge] {
    static const auto table = [] {
        static CubeTexel t[6][kCubeEdge][kCubeEdge];
        // Spreads 0 to 7 evenly over -1 to 1, so the outer texels lie exactly on the cube's edges
        // and neighbouring faces get matching colours there.
        const auto a = [](int n) { return -1.0f + 2.0f * static_cast<float>(n) / 7.0f; };
        for (int f = 0; f < 6; ++f) {
            for (int j = 0; j < kCubeEdge; ++j) {
                for (int k = 0; k < kCubeEdge; ++k) {
                    D3DXVECTOR3 d;
                    switch (f) {
                        case 0:
                            d = D3DXVECTOR3(1, -a(j), -a(k));
                            break;
                        case 1:
                            d = D3DXVECTOR3(-1, -a(j), a(k));
                            break;
                        case 2:
                            d = D3DXVECTOR3(a(k), 1, a(j));
                            break;
                        case 3:
                            d = D3DXVECTOR3(a(k), -1, -a(j));
                            break;
                        case 4:
                            d = D3DXVECTOR3(a(k), -a(j), 1);
                            break;
                        default:
                            d = D3DXVECTOR3(-a(k), -a(j), -1);
                            break;
                    }
                    D3DXVec3Normalize(&d, &d);
                    const float c[3] = {d.x, d.y, d.z};
                    for (int axis = 0; axis < 3; ++axis) {
                        // Faces go in pairs per axis, positive first: +x is 0, -x is 1, +y is 2.
                        // The direction has length 1, so the three weights add up to 1. Texel (0,
                        // 0) of face 0 points along (1, 1, 1) and takes a third each of faces 0, 2
                        // and 4.
                        t[f][j][k].face[axis] = 2 * axis + (c[axis] > 0.0f ? 0 : 1);
                        t[f][j][k].weight[axis] = c[axis] * c[axis];
                    }
                }
            }
        }
        return &t;
    }();
    return *table;
}

// Maps -1 to 1 onto 0 to 255 and clamps what lies outside; 0 becomes 127, as 127.5 is cut off.
int CubeChannel(float c) {
    return static_cast<int>(std::clamp((c + 1.0f) * 0.5f, 0.0f, 1.0f) * 255.0f);
}

}  // namespace

void CTexturesDX8::CreateAmbientCubeTexture() {
    // Four copies let each update write to another copy than the one last drawn with.
    CreateTexture(kAmbientCubeId, kCubeEdge, kCubeEdge, IMAGE_FORMAT_RGB888, 1, 4, kCube | kManaged);
}

// Fills the next copy of the texture from six ambient colours, of which only the first three
// components are read. Stages that showed the texture are unbound by the copy switch, so it has to
// be bound again afterwards.
void CTexturesDX8::UpdateAmbientCubeTexture(const float cube[6][4]) {
    const auto& directions = CubeDirections();
    const int previous = m_ModifiedIndex;
    ModifyTexture(kAmbientCubeId);
    // Makes the copy switch once, before the loop. TexLock calls EditTarget again for each face
    // but finds no switch pending, so all six faces land in the same copy.
    TextureRecord* record = EditTarget(0);
    if (record && Device()) {
        for (int f = 0; f < 6; ++f) {
            CPixelWriter writer;
            // A face that cannot be locked is skipped and keeps its old texels.
            if (!TexLock(0, f, 0, 0, kCubeEdge, kCubeEdge, writer)) continue;
            for (int j = 0; j < kCubeEdge; ++j) {
                writer.Seek(0, j);
                for (int k = 0; k < kCubeEdge; ++k) {
                    const CubeTexel& texel = directions[f][j][k];
                    float colour[3] = {0, 0, 0};
                    for (int axis = 0; axis < 3; ++axis)
                        for (int c = 0; c < 3; ++c) colour[c] += texel.weight[axis] * cube[texel.face[axis]][c];
                    writer.WritePixel(CubeChannel(colour[0]), CubeChannel(colour[1]), CubeChannel(colour[2]),
                                      writer.AlphaMask());
                }
            }
            TexUnlock();
        }
    }
    // Gives back the caller's chosen texture, so an update between ModifyTexture and its edits
    // does not redirect them.
    m_ModifiedIndex = previous;
}
