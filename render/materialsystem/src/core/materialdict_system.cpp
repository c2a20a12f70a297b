// The material system's operations on its dictionary: look-up, entry and removal, the walk, and the group operations
// (uncache, cache, reload, the debug listing).
#include <cstring>

#include "../dropmessage.h"
#include "engine/strtools.h"
#include "imaterialshader.h"
#include "itexturemanager.h"
#include "materialdict.h"
#include "materialsystem.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/itexture.h"
#include "materialvar.h"
#include "matsys_globals.h"
#include "shaderapi/ishaderapi.h"

namespace {

// A null text simply does not match. part must not be null, which both callers make sure of before
// they get here.
bool Contains(const char* text, const char* part) {
    return text && StrIStrConst(text, part) != nullptr;
}

// Does nothing while there is no texture manager.
void RemoveUnreferencedTextures() {
    if (Textures()) {
        Textures()->RemoveUnreferencedTextures();
    }
}

}  // namespace

CMaterialDict& MaterialDict() {
    return MaterialSystemObject().Materials();
}

// The look-up takes no reference for the caller. Code that keeps the material has to add its own,
// or UncacheUnusedMaterials may drop the material's data.
IMaterial* CMaterialSystem::FindMaterial(const char* name, bool* found, bool complain) {
    return m_Materials.Find(name, found, complain);
}

void CMaterialSystem::AddMaterial(IMaterial* material) {
    m_Materials.Add(material);
}

void CMaterialSystem::RemoveMaterial(IMaterial* material) {
    m_Materials.Remove(material);
}

MaterialHandle_t CMaterialSystem::FirstMaterial() {
    return m_Materials.First();
}

MaterialHandle_t CMaterialSystem::NextMaterial(MaterialHandle_t handle) {
    return m_Materials.Next(handle);
}

IMaterial* CMaterialSystem::GetMaterial(MaterialHandle_t handle) {
    return m_Materials.Get(handle);
}

int CMaterialSystem::GetNumMaterials() {
    return m_Materials.Count();
}

// Flushes first, so that pending drawing is dealt with before the data goes. The materials stay in
// the dictionary, so pointers and handles to them remain valid. Textures are swept after the loop,
// when the materials have had the chance to let go of theirs.
void CMaterialSystem::UncacheAllMaterials() {
    Flush(true);
    for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
        GetMaterial(h)->Uncache(false);
    }
    RemoveUnreferencedTextures();
}

void CMaterialSystem::UncacheUnusedMaterials() {
    Flush(true);
    for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
        // A negative count is treated as unused, the same as zero.
        if (GetMaterial(h)->GetReferenceCount() <= 0) {
            GetMaterial(h)->Uncache(false);
        }
    }
    RemoveUnreferencedTextures();
}

// Eviction comes before the loop so that what Precache brings in is not thrown out again.
// Materials without references are left as they are.
void CMaterialSystem::CacheUsedMaterials() {
    Api()->EvictManagedResources();
    for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
        if (GetMaterial(h)->GetReferenceCount() > 0) {
            GetMaterial(h)->Precache();
        }
    }
}

// Without a substring the whole library is dropped, but only referenced materials are cached
// again, and the device objects are always rebuilt. With one, only referenced materials whose name
// contains it are reloaded, in place.
void CMaterialSystem::ReloadMaterials(const char* substring) {
    if (!substring) {
        UncacheAllMaterials();
        CacheUsedMaterials();
        ReleaseDeviceObjects();
        RestoreDeviceObjects();
        return;
    }
    bool formatChanged = false;
    for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
        IMaterial* material = GetMaterial(h);
        if (material->GetReferenceCount() <= 0 || !Contains(material->GetName(), substring)) {
            continue;
        }
        // The format has to be read before Uncache, to be compared with the one the material has
        // after Precache.
        const int format = material->GetVertexFormat();
        material->Uncache(false);
        material->Precache();
        // Once set, the flag stays set: if the first of three materials changes format and the
        // others do not, it is still true after the loop.
        formatChanged = formatChanged || material->GetVertexFormat() != format;
    }
    // Device objects are released and restored at most once, however many formats changed, and not
    // at all when the formats stayed the same.
    if (formatChanged) {
        ReleaseDeviceObjects();
        RestoreDeviceObjects();
    }
}

// The filter may match either the material name or the shader name, and a null filter lets all
// referenced materials through. The variables are listed only in verbose mode.
void CMaterialSystem::DebugPrintUsedMaterials(const char* filter, bool verbose) {
    for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
        IMaterial* material = GetMaterial(h);
        const int refs = material->GetReferenceCount();
        // Tested ahead of the filter, so a negative count is reported whatever the filter says.
        if (refs < 0) {
            DropMessage("DebugShowUsedMaterialsCallback: refcount for material \"%s\" (%d) < 0\n", material->GetName(),
                        refs);
            continue;
        }
        if (refs == 0) {
            continue;
        }
        IMaterialShader* shader = material->GetShader();
        if (filter && !Contains(material->GetName(), filter) && !(shader && Contains(shader->GetName(), filter))) {
            continue;
        }
        DropMessage("material %s (shader %s) refcount: %d.\n", material->GetName(),
                    shader ? shader->GetName() : "unknown\n", refs);
        // The parameter list needs the shader for its length, and a material that is not precached
        // gets only its summary line.
        if (!verbose || !material->IsPrecached() || !shader) {
            continue;
        }
        IMaterialVariable** vars = material->GetVars();
        // Both limits are needed: with 12 shader parameters and 10 variables, indices 0 to 9 are
        // listed, and variables beyond the shader's own parameters are left out.
        for (int i = 0; i < shader->GetNumParams() && i < material->GetVarCount(); ++i) {
            IMaterialVariable* var = vars[i];
            if (!var || !var->IsDefined()) {
                continue;
            }
            if (var->GetType() != MATERIAL_VAR_TYPE_TEXTURE) {
                DropMessage("    \"%s\" \"%s\"\n", var->GetName(), var->GetStringValue());
                continue;
            }
            ITexture* texture = var->GetTextureValue();
            // This value is recognised by its address and printed as "env_cubemap" without being
            // dereferenced, so the test must stay ahead of the branch that asks the texture for
            // its name and size.
            if (texture == kLocalCubeMapTexture) {
                DropMessage("    \"%s\" \"env_cubemap\"\n", var->GetName());
            } else if (!texture) {
                DropMessage("Programming error: CMaterialSystem::DebugPrintUsedMaterialsCallback: NULL texture\n");
            } else {
                DropMessage("    \"%s\" \"%s\"\n", var->GetName(), texture->GetName());
                DropMessage("        %dx%d refCount: %d numframes: %d\n", texture->GetActualWidth(),
                            texture->GetActualHeight(), texture->GetRefCount(), texture->GetFrameCount());
            }
        }
    }
}
