// The material system's lightmap pages: the caller announces every material's lightmap blocks, the blocks are placed
// on pages of at most 512 x 256 texels (one packer per open page), each (material, page) group gets a sort id, one
// shader-API texture is made per page (and an alpha texture on HDR hardware where a material asks for it), and the
// caller's floating-point samples are later written into the pages through the display gamma table.
#include <algorithm>

#include "../dropmessage.h"
#include "engine/profiler.h"
#include "engine/spew.h"
#include "lightmap_texels.h"
#include "materialsystem.h"
#include "materialsystem/imaterial.h"
#include "matsys_globals.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/pixelwriter.h"

namespace {

// Page p owns texture id 20000 + p and, where it has one, alpha texture id 30000 + p, so page 3
// uses 20003 and 30003. The ids follow from the page's index alone, and 20000 starts just past the
// standard textures' 19993 to 19999.
constexpr int kFirstLightmapId = 20000;
constexpr int kFirstLightmapAlphaId = 30000;
constexpr int kManagedTexture = 4;

IHardwareConfig* Hardware() {
    return MatSysGlobals().hardwareConfig;
}

// The hardware configuration is read without a null check, so it must be set before any page is
// opened. The cap of 512 also keeps the width well inside the packer's column array.
int PageWidthLimit() {
    return std::min(512, Hardware()->MaxTextureWidth());
}

int PageHeightLimit() {
    return std::min(256, Hardware()->MaxTextureHeight());
}

// Fills the locked width x height rectangle with one texel.
void FillLocked(CPixelWriter& writer, int width, int height, int r, int g, int b, int a) {
    for (int y = 0; y < height; ++y) {
        writer.Seek(0, y);
        for (int x = 0; x < width; ++x) {
            writer.WritePixel(r, g, b, a);
        }
    }
}

void WriteTexel(CPixelWriter& writer, const LightmapTexel& t) {
    writer.WritePixel(t.r, t.g, t.b, t.a);
}

}  // namespace

// ---- Allocation.

void CMaterialSystem::ReleaseLightmapPages() {
    // Both ids are deleted for every page, whether or not it got an alpha texture. This has to
    // come before the page list is cleared, because the list's size is what tells which ids exist.
    if (IShaderAPI* api = Api()) {
        for (size_t i = 0; i < m_LightmapPages.size(); ++i) {
            api->DeleteTexture(kFirstLightmapId + static_cast<int>(i));
            api->DeleteTexture(kFirstLightmapAlphaId + static_cast<int>(i));
        }
    }
    // The page records own their memory copies, and a null pointer is harmless to delete[].
    for (LightmapPageSize& page : m_LightmapPages) {
        delete[] page.bits;
        delete[] page.alphaBits;
    }
    m_LightmapPages.clear();
    // The dirty list holds indices into the page list, so the two are emptied together.
    m_DirtyLightmapPages.clear();
}

// Starts a round: this call, then the Allocate calls, then EndLightmapAllocation, and only then
// UpdateLightmap. The old pages and their textures go at once. One empty packer is opened as page
// 0 with sort id 0, matching the sort counter's start value.
void CMaterialSystem::BeginLightmapAllocation() {
    ReleaseLightmapPages();
    m_LightmapPackers.clear();
    m_LightmapPackers.emplace_back();
    m_LightmapPackers.back().Reset(0, PageWidthLimit(), PageHeightLimit());
    m_NewestLightmapPage = 0;
    MatSysGlobals().currentMaterial = nullptr;
    m_WhiteLightmapMaterial = nullptr;
    m_LightmapSortCounter = 0;
    ResetMaterialLightmapPageInfo();
    m_Materials.NumberMaterials();
}

void CMaterialSystem::ResetMaterialLightmapPageInfo() {
    for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
        IMaterial* material = GetMaterial(h);
        // 9999 to -9999 is an empty range: a loop from first to last page runs zero times, and the
        // page test in EndLightmapAllocation fails, until AllocateLightmap gives the material real
        // pages.
        material->SetFirstLightmapPage(9999);
        material->SetLastLightmapPage(-9999);
        material->SetLightmapMark(false);
    }
}

// Places one block and returns the sort id of its (material, page) group, with the corner in
// offset. A material's blocks must be announced together: coming back to it after another material
// starts a new group and restarts its page range at the newest page.
int CMaterialSystem::AllocateLightmap(int width, int height, int offset[2], IMaterial* material) {
    if (!material) {
        DropMessage("Programming error: CMaterialSystem::AllocateLightmap: NULL material\n");
        return m_LightmapSortCounter;
    }
    IMaterial*& current = MatSysGlobals().currentMaterial;
    if (material != current) {
        // Only the newest page stays open for the new material.
        if (m_LightmapPackers.size() > 1) {
            // From here on a packer's position in the vector no longer equals its page index;
            // m_NewestLightmapPage is what counts the pages.
            m_LightmapPackers.erase(m_LightmapPackers.begin(), m_LightmapPackers.end() - 1);
        }
        // The first material keeps sort id 0. Each later one takes a new id on the still open
        // page, with packer and counter moving together: if A used only id 0 on page 0, B
        // continues on page 0 with id 1.
        if (current && !m_LightmapPackers.empty()) {
            m_LightmapPackers.back().IncrementPageNumber();
            ++m_LightmapSortCounter;
        }
        current = material;
        material->SetFirstLightmapPage(m_NewestLightmapPage);
        material->SetLastLightmapPage(m_NewestLightmapPage);
    }
    // Older open pages are tried first, so a small block can still fill a gap there. It then gets
    // that page's own id, which may be lower than the counter. A failed AddBlock leaves offset
    // untouched, so trying the next page is harmless.
    for (LightmapPagePacker& packer : m_LightmapPackers) {
        if (packer.AddBlock(width, height, &offset[0], &offset[1])) {
            return packer.GetPageNumber();
        }
    }
    ++m_LightmapSortCounter;
    m_LightmapPackers.emplace_back();
    // The reference is taken after emplace_back, which may move the packers in memory.
    LightmapPagePacker& packer = m_LightmapPackers.back();
    packer.Reset(m_LightmapSortCounter, PageWidthLimit(), PageHeightLimit());
    ++m_NewestLightmapPage;
    // An empty page refuses a block wider than the page, one reaching its last two rows, or one
    // with no area. On a 512 x 256 page the tallest block that fits is 254: it starts at row 0,
    // and 0 + 255 already meets the limit of 256 - 1.
    if (!packer.AddBlock(width, height, &offset[0], &offset[1])) {
        SpewError("MaterialSystem_Interface_t::AllocateLightmap: lightmap (%dx%d) too big to fit in page (%dx%d)\n",
                  width, height, packer.PageWidth(), packer.PageHeight());
        return m_LightmapSortCounter;  // reached only with a spew output that lets errors pass
    }
    material->SetLastLightmapPage(m_NewestLightmapPage);
    return packer.GetPageNumber();
}

// Takes no page space: the material only gets a sort id and a mark that GetSortInfo looks for.
// Repeated calls for the same material return the same id.
int CMaterialSystem::AllocateWhiteLightmap(IMaterial* material) {
    if (!material) {
        DropMessage("Programming error: CMaterialSystem::AllocateWhiteLightmap: NULL material\n");
        return m_LightmapSortCounter;
    }
    if (material != m_WhiteLightmapMaterial) {
        // Id 0 is still free only when no material of either kind has come before. Otherwise the
        // counter steps on: after lightmapped materials ending at id 3, the first white material
        // gets 4 and a second one 5.
        if (MatSysGlobals().currentMaterial || m_WhiteLightmapMaterial) {
            ++m_LightmapSortCounter;
        }
        m_WhiteLightmapMaterial = material;
        material->SetLightmapMark(true);
    }
    return m_LightmapSortCounter;
}

void CMaterialSystem::EndLightmapAllocation() {
    const int pageCount = m_NewestLightmapPage + 1;
    // The counter now stands one past the last sort id handed out.
    ++m_LightmapSortCounter;
    int lastWidth = 1;
    int lastHeight = 1;
    if (!m_LightmapPackers.empty()) {
        // Only the newest page is trimmed; earlier ones keep the full size. With a 512 wide page
        // used down to row 100 the result is 512 x 128, or 512 x 256 if the hardware allows an
        // aspect ratio of at most 2.
        m_LightmapPackers.back().GetMinimumSize(&lastWidth, &lastHeight);
    }
    IHardwareConfig* hw = Hardware();
    const bool alphaCapable = hw->GetDXSupportLevel() >= 90 && hw->SupportsHDR();
    m_LightmapPages.assign(static_cast<size_t>(std::max(pageCount, 0)), LightmapPageSize{0, 0, false});
    for (int p = 0; p < pageCount; ++p) {
        LightmapPageSize& page = m_LightmapPages[static_cast<size_t>(p)];
        const bool last = p == pageCount - 1;
        page.width = last ? lastWidth : PageWidthLimit();
        page.height = last ? lastHeight : PageHeightLimit();
        if (alphaCapable) {
            for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
                IMaterial* m = GetMaterial(h);
                // One referenced material that asks for alpha and whose page range includes p is
                // enough.
                if (m->GetReferenceCount() > 0 && m->GetFlags2Bit8() && m->GetFirstLightmapPage() <= p &&
                    p <= m->GetLastLightmapPage()) {
                    page.hasAlphaTexture = true;
                    break;
                }
            }
        }
        // Runs last in the loop because it reads the size and the alpha flag from the page record.
        CreateLightmapPageTextures(p);
    }
    MakeStandardTextures();
}

void CMaterialSystem::CreateLightmapPageTextures(int p) {
    IShaderAPI* api = Api();
    const LightmapPageSize& page = m_LightmapPages[static_cast<size_t>(p)];
    const int level = Hardware()->GetDXSupportLevel();
    const ImageFormatCode format = level < 70 ? IMAGE_FORMAT_BGRX5551 : IMAGE_FORMAT_RGBA8888;
    api->CreateTexture(kFirstLightmapId + p, page.width, page.height, format, 1, 1, kManagedTexture);
    const bool alpha = page.hasAlphaTexture && level >= 70;
    if (alpha) {
        api->CreateTexture(kFirstLightmapAlphaId + p, page.width, page.height, IMAGE_FORMAT_A8, 1, 1, kManagedTexture);
    }
    // A new page is white, its alpha texture 0, until the caller writes its lightmaps.
    for (int id : {kFirstLightmapId + p, kFirstLightmapAlphaId + p}) {
        // Without an alpha texture there is nothing under this id for the calls below to act on.
        if (id == kFirstLightmapAlphaId + p && !alpha) {
            continue;
        }
        api->ModifyTexture(id);
        api->TexMinFilter(1);
        api->TexMagFilter(1);
        api->TexSetPriority(1);
        CPixelWriter writer;
        // Unlocking belongs to a successful lock only; if the lock fails, the fill is skipped.
        if (api->TexLock(0, 0, 0, 0, page.width, page.height, writer)) {
            const int v = id == kFirstLightmapId + p ? 255 : 0;
            FillLocked(writer, page.width, page.height, v, v, v, v);
            api->TexUnlock();
        }
    }
}

// ---- Writing the samples.

void CMaterialSystem::UpdateLightmap(int page, int size[2], int offset[2], float* samples, float* bump1, float* bump2,
                                     float* bump3) {
    ProfileScope scope("CMaterialSystem::UpdateLightmap", 0, "Unaccounted");
    // The writers below index the page list unchecked and rely on this test. After a release the
    // list is empty, so every page number is refused.
    if (page < 0 || page >= static_cast<int>(m_LightmapPages.size())) {
        SpewError("MaterialSystem_Interface_t::UpdateLightmap lightmapPageID=%d out of range\n", page);
        return;
    }
    if (!samples || size[0] <= 0 || size[1] <= 0) {
        return;
    }
    // All three bump arrays are needed; if one is missing, the block is written from samples
    // alone.
    if (bump1 && bump2 && bump3) {
        UpdateBumpedLightmap(page, size, offset, samples, bump1, bump2, bump3);
    } else {
        UpdatePlainLightmap(page, size, offset, samples);
    }
}

void CMaterialSystem::UpdatePlainLightmap(int page, const int size[2], const int offset[2], const float* samples) {
    ProfileScope scope("CMaterialSystem::UpdateLightmapBits", 0, "Unaccounted");
    IShaderAPI* api = Api();
    IHardwareConfig* hw = Hardware();
    const bool hdr = hw->SupportsHDR();
    const float* table = MatSysGlobals().linearToScreenTable;
    // A rectangle outside the page is refused by the lock, and nothing is written.
    api->ModifyTexture(kFirstLightmapId + page);
    CPixelWriter writer;
    // The writer's coordinates are relative to the locked rectangle, so row 0 is the block's own
    // top row. The samples are tightly packed, four floats per texel, and s runs on from one row
    // to the next.
    if (api->TexLock(0, 0, offset[0], offset[1], size[0], size[1], writer)) {
        const float* s = samples;
        for (int y = 0; y < size[1]; ++y) {
            writer.Seek(0, y);
            for (int x = 0; x < size[0]; ++x, s += 4) {
                // The HDR texel uses its fourth byte for the brightness scale, so the sample's own
                // alpha does not fit there and goes to the page's alpha texture below. The plain
                // texel carries that alpha itself.
                WriteTexel(writer, hdr ? LightmapTexelHDR(s[0], s[1], s[2]) : LightmapTexelPlain(table, s));
            }
        }
        api->TexUnlock();
    }
    if (hw->GetDXSupportLevel() > 89 && m_LightmapPages[static_cast<size_t>(page)].hasAlphaTexture) {
        api->ModifyTexture(kFirstLightmapAlphaId + page);
        if (api->TexLock(0, 0, offset[0], offset[1], size[0], size[1], writer)) {
            const float* s = samples;
            for (int y = 0; y < size[1]; ++y) {
                writer.Seek(0, y);
                for (int x = 0; x < size[0]; ++x, s += 4) {
                    writer.WritePixel(0, 0, 0, LightmapAlphaByte(s[3]));
                }
            }
            api->TexUnlock();
        }
    }
}

void CMaterialSystem::UpdateBumpedLightmap(int page, const int size[2], const int offset[2], const float* samples,
                                           const float* bump1, const float* bump2, const float* bump3) {
    ProfileScope scope("CMaterialSystem::UpdateBumpedLightmapBits", 0, "Unaccounted");
    IShaderAPI* api = Api();
    const bool hdr = Hardware()->SupportsHDR();
    const int width = size[0];
    api->ModifyTexture(kFirstLightmapId + page);
    CPixelWriter writer;
    // The block holds the lightmap and its three bump directions side by side.
    if (!api->TexLock(0, 0, offset[0], offset[1], 4 * width, size[1], writer)) {
        return;
    }
    LightmapTexel texels[4];
    for (int y = 0; y < size[1]; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            // The four texels are computed together because the bump colours are scaled against
            // the average of all three directions. Every array advances four floats per texel,
            // though only three are read from the bump arrays.
            LightmapTexelsBumped(MatSysGlobals().linearToScreenTable, hdr, samples + 4 * i, bump1 + 4 * i,
                                 bump2 + 4 * i, bump3 + 4 * i, texels);
            for (int n = 0; n < 4; ++n) {
                writer.Seek(x + n * width, y);
                WriteTexel(writer, texels[n]);
            }
        }
    }
    api->TexUnlock();
}

void CMaterialSystem::FlushLightmapUpdates() {
    // Only pages that keep a copy in memory are ever dirty; this library keeps none, so the list stays empty.
    for (int p : m_DirtyLightmapPages) {
        LightmapPageSize& page = m_LightmapPages[static_cast<size_t>(p)];
        page.flags &= ~LIGHTMAP_PAGE_DIRTY;
        if (page.bits) {
            Api()->ModifyTexture(kFirstLightmapId + p);
            Api()->TexImage2D(0, 0, IMAGE_FORMAT_RGBA8888, page.width, page.height, IMAGE_FORMAT_RGBA8888, page.bits);
        }
        if (page.alphaBits) {
            Api()->ModifyTexture(kFirstLightmapAlphaId + p);
            Api()->TexImage2D(0, 0, IMAGE_FORMAT_A8, page.width, page.height, IMAGE_FORMAT_A8, page.alphaBits);
        }
    }
    m_DirtyLightmapPages.clear();
}

// ---- Queries.

void CMaterialSystem::GetSortInfo(MaterialSystemSortInfo* info) {
    // The caller must provide enough room, as neither a size is checked nor a count returned. A
    // material on pages 2 to 3 yields two entries. For an entry's index to equal its sort id,
    // blocks must have been announced in this same material order, lightmapped materials before
    // white ones.
    int n = 0;
    for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
        IMaterial* material = GetMaterial(h);
        for (int p = material->GetFirstLightmapPage(); p <= material->GetLastLightmapPage(); ++p) {
            info[n++] = {material, p};
        }
    }
    for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
        IMaterial* material = GetMaterial(h);
        if (material->GetLightmapMark() && material->GetReferenceCount() > 0) {
            // Page -1 marks a material that has no lightmap page.
            info[n++] = {material, -1};
        }
    }
}
