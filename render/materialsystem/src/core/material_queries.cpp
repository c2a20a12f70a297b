// The IMaterial queries and setters that read or write a loaded material's variables and render states.
#include <cstdio>
#include <cstring>
#include <string>

#include "../dropmessage.h"
#include "engine/filesystem.h"
#include "engine/utlbuffer.h"
#include "imaterialshader.h"
#include "ishaderdriver.h"
#include "material.h"
#include "materialflags.h"
#include "materialsystem/imageformat.h"
#include "materialsystem/itexture.h"
#include "materialsystem/vtfimage.h"
#include "materialvar.h"
#include "mathlib/vector.h"
#include "matsys_globals.h"
#include "shaderapi/ishaderapi.h"

// Loads the variables on demand but records no render states. The result is not null even on a
// miss, so callers that write to it or read its type should check found first.
IMaterialVariable* CMaterial::FindVar(const char* name, bool* found, bool complain) {
    PrecacheVars();
    unsigned short symbol = MaterialVarSymbol(name);
    // Searched from the end, so where two variables share a name, the one added last is returned,
    // including one appended by AddVar over a shader parameter.
    for (int i = m_VarCount - 1; i >= 0; --i) {
        if (m_Vars[i] && m_Vars[i]->GetNameAsSymbol() == symbol) {
            if (found) {
                *found = true;
            }
            return m_Vars[i];
        }
    }
    if (found) {
        *found = false;
    }
    if (complain) {
        DropMessage("No such variable \"%s\" for material \"%s\"\n", name ? name : "", GetName());
    }
    return DummyMaterialVar();
}

// The size is that of the representative texture chosen by Precache; it is 0 if no precache has
// ever succeeded.
int CMaterial::GetTextureWidth() {
    Precache();
    return m_TextureWidth;
}

int CMaterial::GetTextureHeight() {
    Precache();
    return m_TextureHeight;
}

int CMaterial::GetNumAnimationFrames() {
    Precache();
    // Null when the precache failed or when there is no error texture to stand in; the material
    // then counts as having a single frame.
    if (!m_RepresentativeTexture) {
        DropMessage("CMaterial::GetNumAnimationFrames:\nno representative texture for material %s\n", GetName());
        return 1;
    }
    return m_RepresentativeTexture->GetFrameCount();
}

// Does not precache, and leaves rgb untouched when there is no representative texture, so the
// caller should set a default colour first.
void CMaterial::SampleLowResColor(float s, float t, float* rgb) {
    if (m_RepresentativeTexture) {
        Vector color;
        m_RepresentativeTexture->SampleLowResColor(s, t, color);
        rgb[0] = color.x;
        rgb[1] = color.y;
        rgb[2] = color.z;
    }
}

// Any of three sources is enough: the recorded render states, the current alpha, or the material
// flag. Alpha is read live, so SetAlphaModulation(0.5f) makes this true without a rebuild. The
// ALPHA slot is read only once the render states are built.
bool CMaterial::IsTranslucent() {
    Precache();
    if (!m_Shader || !RenderStatesBuilt()) {
        return false;
    }
    return (m_RenderStates.usageFlags & 0x40) || m_Vars[ALPHA]->GetFloatValue() < 1.0f ||
           (Flags() & MATERIAL_VAR_TRANSLUCENT);
}

bool CMaterial::IsAlphaTested() {
    Precache();
    return m_Shader && RenderStatesBuilt() &&
           ((m_RenderStates.usageFlags & 0x10) || (Flags() & MATERIAL_VAR_ALPHATEST));
}

// The flag counts only once render states exist; a material whose states could not be recorded
// answers false.
bool CMaterial::UsesVertexLighting() {
    Precache();
    return RenderStatesBuilt() && (Flags2() & MATERIAL_VAR2_USES_VERTEX_LIGHTING);
}

bool CMaterial::ShaderHasFlags() {
    return m_Shader && m_Shader->GetFlags() != 0;
}

// Does not load the material, so the answer is 0 until a shader is bound.
int CMaterial::GetShaderFlags() {
    return m_Shader ? m_Shader->GetFlags() : 0;
}

bool CMaterial::GetFlags2Bit5() {
    Precache();
    return m_Shader && (Flags2() & MATERIAL_VAR2_ENV_CUBEMAP);
}

bool CMaterial::GetFlags2Bit6() {
    Precache();
    return m_Shader && (Flags2() & MATERIAL_VAR2_BIT6);
}

bool CMaterial::GetFlags2Bit7() {
    Precache();
    return m_Shader && (Flags2() & MATERIAL_VAR2_BIT7);
}

// Needs no shader check, since Flags2 reads 0 when there are no variables.
bool CMaterial::GetFlags2Bit8() {
    Precache();
    return (Flags2() & MATERIAL_VAR2_BIT8) != 0;
}

bool CMaterial::QueryShaderParams() {
    Precache();
    return m_Shader && m_Shader->QueryParams(m_Vars);
}

bool CMaterial::IsSoftwareSkinned() {
    Precache();
    return m_Shader && (Flags() & MATERIAL_VAR_SOFTWARESKIN);
}

// Precaches first, because a later load would replace the value. For a material read from a file
// the value is lost on Reload, which reads the variables again.
void CMaterial::SetAlphaModulation(float alpha) {
    Precache();
    if (m_Vars && m_VarCount > ALPHA) {
        m_Vars[ALPHA]->SetFloatValue(alpha);
    }
}

void CMaterial::SetColorModulation(float r, float g, float b) {
    Precache();
    if (m_Vars && m_VarCount > COLOR) {
        m_Vars[COLOR]->SetVecValue3(r, g, b);
    }
}

// A flag that already has the wanted value returns early and is not entered in FLAGS_DEFINED. The
// material is not loaded here, so before its first load the call changes nothing.
void CMaterial::SetFlag(int bit, bool on) {
    if (((Flags() & bit) != 0) == on) {
        return;
    }
    WriteFlag(bit, on);
    RebuildRenderStates();
}

void CMaterial::GetTextureReflectivity(Vector* out) {
    Precache();
    if (m_RepresentativeTexture) {
        m_RepresentativeTexture->GetReflectivity(*out);
    } else {
        *out = Vector(0.0f, 0.0f, 0.0f);
    }
}

// Only 0 and 3 select a property; other numbers give false, and so does a material without render
// states.
bool CMaterial::QueryFlags2Property(int which) {
    Precache();
    if (!RenderStatesBuilt()) {
        return false;
    }
    if (which == 0) {
        return (Flags2() & MATERIAL_VAR2_PROPERTY_0) != 0;
    }
    if (which == 3) {
        return (Flags2() & MATERIAL_VAR2_BUMPED) != 0;
    }
    return false;
}

// Needs just the variables, so it does not go through the full precache and its snapshots.
bool CMaterial::IsDoubleSided() {
    PrecacheVars();
    return (Flags() & MATERIAL_VAR_NOCULL) != 0;
}

int CMaterial::GetPassCount() {
    Precache();
    return m_RenderStates.combinations[0].passCount;
}

// Sums over the variables, so a texture held by two of them is counted twice: 1000 bytes held
// twice add 2000. The local cube map marker is skipped before it is called.
int CMaterial::GetTextureMemory() {
    Precache();
    int bytes = 0;
    for (int i = 0; i < m_VarCount; ++i) {
        if (m_Vars[i]->GetType() == MATERIAL_VAR_TYPE_TEXTURE) {
            ITexture* texture = m_Vars[i]->GetTextureValue();
            if (texture && texture != kLocalCubeMapTexture) {
                bytes += texture->GetMemoryBytes();
            }
        }
    }
    return bytes;
}

// Does nothing without an active device. A material read from a file gets its variables from there
// again, while one made in code keeps its own and only has its render states recorded anew.
void CMaterial::Reload() {
    IShaderAPI* api = MatSysGlobals().shaderAPI;
    if (api && api->IsDeviceActive()) {
        Uncache(false);
        Precache();
    }
}

// A missing variable gives null without a message.
ITexture* CMaterial::GetBaseTexture() {
    bool found = false;
    IMaterialVariable* var = FindVar("$basetexture", &found, false);
    return found ? var->GetTextureValue() : nullptr;
}

void CMaterial::SetLightmapMark(bool on) {
    m_State = on ? static_cast<uint8_t>(m_State | MATERIAL_LIGHTMAP_MARK)
                 : static_cast<uint8_t>(m_State & ~MATERIAL_LIGHTMAP_MARK);
}

// Draws with the states recorded so far and does not precache, so the caller must have done that.
// The no-draw flag skips the draw silently.
void CMaterial::DrawElements(IRenderMesh*) {
    if (!m_Shader) {
        DropMessage("CMaterial::DrawElements: No bound shader\n");
        return;
    }
    if (!(Flags() & MATERIAL_VAR_NO_DRAW) && MatSysGlobals().shaderDriver) {
        MatSysGlobals().shaderDriver->DrawElements(m_Shader, m_Vars, &m_RenderStates);
    }
}

bool CMaterial::HasDebugFlag() {
    return RenderStatesBuilt() && (Flags() & MATERIAL_VAR_DEBUG);
}

bool CMaterial::HasNoFullbrightFlag() {
    return RenderStatesBuilt() && (Flags() & MATERIAL_VAR_NO_FULLBRIGHT);
}

// Materials with the no-fullbright flag are left alone. Only the flag variable changes;
// DrawElements and IsHidden read it at each call, so no rebuild is needed.
void CMaterial::ToggleNoDraw() {
    if (RenderStatesBuilt() && !(Flags() & MATERIAL_VAR_NO_FULLBRIGHT)) {
        WriteFlag(MATERIAL_VAR_NO_DRAW, !(Flags() & MATERIAL_VAR_NO_DRAW));
    }
}

// A material that has not been precached yet also counts as hidden, since this does not load it.
bool CMaterial::IsHidden() {
    return !RenderStatesBuilt() || (Flags() & MATERIAL_VAR_NO_DRAW);
}

void CMaterial::ToggleDebug() {
    if (RenderStatesBuilt()) {
        WriteFlag(MATERIAL_VAR_DEBUG, !(Flags() & MATERIAL_VAR_DEBUG));
    }
}

// False before the render states are built, even though the flag that turns fog off is not set
// then.
bool CMaterial::UsesFog() {
    return RenderStatesBuilt() && !(Flags() & MATERIAL_VAR_NOFOG);
}

// Takes ownership of var in both outcomes: at the limit of 255 it is deleted, so the caller must
// not use it after the call.
void CMaterial::AddVar(IMaterialVariable* var) {
    if (m_VarCount >= kMaxMaterialVars) {
        DropMessage("Too many variables in material \"%s\": \"%s\" dropped\n", GetName(), var->GetName());
        delete var;
        return;
    }
    auto** grown = new IMaterialVariable*[static_cast<size_t>(m_VarCount) + 1];
    std::copy(m_Vars, m_Vars + m_VarCount, grown);
    grown[m_VarCount] = var;
    // The array moves with each added variable, so a pointer taken earlier from GetVars is invalid
    // from here on.
    delete[] m_Vars;
    m_Vars = grown;
    ++m_VarCount;
}

// Points into the material itself: valid as long as the material lives, with contents that change
// when the states are rebuilt.
RenderPassRecord* CMaterial::GetRenderStates() {
    Precache();
    return &m_RenderStates;
}

// ---- Preview images.

bool CMaterial::PreviewTexturePath(std::string& path) {
    PrecacheVars();
    bool found = false;
    // The mere presence of this variable, whatever its value, means there is no preview, and the
    // callers return 2.
    FindVar("%noToolTexture", &found, false);
    if (found) {
        return false;
    }
    std::string name;
    // The tool texture comes first. ParseVars drops keys starting with '%' while a device is
    // active and editor keys are off, so the base texture decides then.
    for (const char* key : {"%toolTexture", "$baseTexture"}) {
        IMaterialVariable* var = FindVar(key, &found, false);
        if (!found) {
            continue;
        }
        if (var->GetType() == MATERIAL_VAR_TYPE_STRING) {
            name = var->GetStringValue();
        } else if (var->GetType() == MATERIAL_VAR_TYPE_TEXTURE) {
            ITexture* texture = var->GetTextureValue();
            name = texture && texture != kLocalCubeMapTexture ? texture->GetName() : "";
        }
        break;
    }
    // The break above leaves found true, so the material's own name is used only when neither
    // variable exists.
    if (!found) {
        name = GetName();
    }
    // A name of 250 characters still passes and gives a path of 10 + 250 + 4 = 264.
    if (name.size() > 250) {
        return false;
    }
    path = "materials/" + name + ".vtf";
    return true;
}

namespace {

// The file's header read into a VTF image (header only); nullptr, reported, when it cannot be read.
VtfImage* ReadPreviewHeader(const std::string& path, const char* materialName, CUtlBuffer& file) {
    // The whole file is read although only the header is parsed, because GetPreviewImage takes the
    // pixels from the same buffer. The caller destroys the returned image.
    FileHandle_t handle = FileSystem().Open(path.c_str(), "rb");
    if (!handle) {
        DropMessage("\"%s\": cached version doesn't exist\n", path.c_str());
        return nullptr;
    }
    int size = static_cast<int>(FileSystem().Size(handle));
    file.EnsureCapacity(size);
    int read = size > 0 ? FileSystem().Read(file.Base(), size, handle) : 0;
    FileSystem().Close(handle);
    // The data went straight into the buffer's memory, so the write position has to be moved by
    // hand for the bytes to count as its contents.
    file.SeekPut(CUtlBuffer::SEEK_HEAD, read);
    VtfImage* image = CreateVtfImage();
    // A short read fails before parsing.
    if (read != size || !image->Unserialize(file, true)) {
        DropMessage("Error reading material \"%s\"\n", materialName);
        DestroyVtfImage(image);
        return nullptr;
    }
    return image;
}

}  // namespace

// Returns 1 with the outputs filled, 2 with them zeroed when the material has no preview, and 0
// with them untouched when the file cannot be read.
int CMaterial::GetPreviewImageInfo(int* width, int* height, int* format, bool* translucent) {
    std::string path;
    if (!PreviewTexturePath(path)) {
        *width = *height = *format = 0;
        *translucent = false;
        return 2;
    }
    CUtlBuffer file;
    VtfImage* image = ReadPreviewHeader(path, GetName(), file);
    if (!image) {
        return 0;
    }
    *width = image->GetWidth();
    *height = image->GetHeight();
    *format = image->GetFormat();
    *translucent = (image->GetFlags() & 0x3000) != 0;
    DestroyVtfImage(image);
    return 1;
}

// Uses the same results as GetPreviewImageInfo. On 0 the buffer is filled with 0xFF bytes, and on
// 2 it is left untouched. It must hold an image of the given size and format.
int CMaterial::GetPreviewImage(unsigned char* data, int width, int height, int format) {
    std::string path;
    if (!PreviewTexturePath(path)) {
        return 2;
    }
    // The fill also overwrites what a conversion that failed may have left in the buffer.
    auto fail = [&] {
        int bytes = GetImageMemoryRequired(width, height, static_cast<ImageFormatCode>(format), false);
        if (bytes > 0) {
            std::memset(data, 0xFF, static_cast<size_t>(bytes));
        }
        return 0;
    };
    CUtlBuffer file;
    VtfImage* image = ReadPreviewHeader(path, GetName(), file);
    if (!image) {
        return fail();
    }
    // Only a conversion at the file's own size exists: another size is refused rather than read past the image.
    int start = 0;
    int size = 0;
    image->GetImageFileSpan(0, 0, 0, &start, &size);
    // The checks run left to right, so the conversion starts only once the pixel span is known to
    // lie within the bytes read. The sum is made in 64 bits: 2000000000 + 1000000000 would not fit
    // an int.
    bool ok = image->GetWidth() == width && image->GetHeight() == height && start >= 0 && size > 0 &&
              static_cast<long long>(start) + size <= file.TellPut() &&
              ConvertImageFormat(static_cast<const uint8*>(file.Base()) + start, image->GetFormat(), data,
                                 static_cast<ImageFormatCode>(format), width, height, 0, 0);
    // Destroyed only now, since the conversion above still asks the image for its format.
    DestroyVtfImage(image);
    return ok ? 1 : fail();
}
