// Capability profiles: the key-value text that describes an adapter, the built-in profiles and the active one.
#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/builtin_profiles.h"
#include "core/formats.h"
#include "d3d9layer/d3d9layer_control.h"
#include "engine/keyvalues.h"

namespace d3d9layer {

namespace {

// KeyValues trees are released through deleteThis, not delete, so unique_ptr needs this deleter.
// It lets ParseInto return early on an error without leaking the tree.
struct KeyValuesDeleter {
    void operator()(KeyValues* kv) const { kv->deleteThis(); }
};
using KeyValuesPtr = std::unique_ptr<KeyValues, KeyValuesDeleter>;

// Matching ignores case, so key and cap names in a profile may be written in any case. Both
// pointers must be non-null.
bool Same(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// Base 0 lets the text choose its notation: "0x10" gives 16, "16" gives 16 and "010" gives 8. The
// whole text must be consumed, so "12abc" fails, and so does an empty string.
bool ParseNumber(const char* text, uint64_t& value) {
    char* end = nullptr;
    if (!*text) {
        return false;
    }
    value = std::strtoull(text, &end, 0);
    return end && *end == '\0';
}

// Narrows to the width of the target field and refuses values that don't fit instead of cutting
// them off. T(~T(0)) is the largest value of T: for a 32-bit field 0xFFFFFFFF passes and
// 0x100000000 fails. The target keeps its old value on failure.
template <class T>
bool ParseUnsigned(const char* text, T& value) {
    uint64_t v;
    if (!ParseNumber(text, v) || v > uint64_t(T(~T(0)))) {
        return false;
    }
    value = T(v);
    return true;
}

// Names are separated by white space. The new list is built aside and replaces the old one only
// when every name is known. Empty text is valid and gives an empty list, which is how a profile
// can clear a list taken from its base.
bool ParseFormatList(const char* text, std::vector<D3DFORMAT>& formats) {
    std::istringstream words(text);
    std::string word;
    std::vector<D3DFORMAT> parsed;
    while (words >> word) {
        const FormatInfo* info = FindFormatByName(word.c_str());
        if (!info) {
            return false;
        }
        parsed.push_back(info->format);
    }
    formats = std::move(parsed);
    return true;
}

bool ParseMode(const char* text, D3DDISPLAYMODE& mode) {
    unsigned w, h, hz;
    // The 31 in the scan format leaves room for the terminator in this buffer, so the two numbers
    // must change together.
    char format[32];
    if (std::sscanf(text, "%u %u %u %31s", &w, &h, &hz, format) != 4) {
        return false;
    }
    const FormatInfo* info = FindFormatByName(format);
    // A display mode needs a plain colour format, so depth and block-compressed formats are
    // refused even though their names are known.
    if (!info || info->depth || info->compressed) {
        return false;
    }
    mode = D3DDISPLAYMODE{w, h, hz, info->format};
    return true;
}

bool ParseGuid(const char* text, GUID& guid) {
    unsigned d1, d2, d3, b[8];
    // 36 characters are the 32 hex digits plus 4 hyphens, without braces. The scan fills wide
    // unsigned values first, because %x writes an unsigned int and would overrun the 16-bit and
    // 8-bit GUID fields. They are narrowed afterwards.
    if (std::strlen(text) != 36 || std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0],
                                               &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
        return false;
    }
    guid.Data1 = d1;
    guid.Data2 = uint16_t(d2);
    guid.Data3 = uint16_t(d3);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = uint8_t(b[i]);
    }
    return true;
}

bool ParseDriverVersion(const char* text, LARGE_INTEGER& version) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 0xFFFF || b > 0xFFFF || c > 0xFFFF ||
        d > 0xFFFF) {
        return false;
    }
    // Packs the four parts as Direct3D reports them, two per half. For example 6.14.10.6500 gives
    // a high part of 0x0006000E and a low part of 0x000A1964.
    version.HighPart = int32_t((a << 16) | b);
    version.LowPart = (c << 16) | d;
    return true;
}

// Text longer than the array is cut off and still terminated. Callers must pass the size of a real
// array, not of a pointer.
void CopyText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

// Maps a cap name in the profile text to its place in D3DCAPS9. ParseCaps copies exactly 4 bytes
// to the offset, so an entry must describe a 4-byte member, and isFloat must be set for a float or
// the integer bits would be stored instead.
struct CapsField {
    const char* name;
    size_t offset;
    bool isFloat;
};
#define D3D9LAYER_CAP(field) \
    { #field, offsetof(D3DCAPS9, field), false }
// The macro takes both the name and the offset from the member itself, so they can't drift apart.
// MaxPointSize is written out by hand because it is a float. A D3DCAPS9 member without an entry
// here can't be set from a profile and is reported as an unknown cap.
const CapsField g_CapsFields[] = {
    D3D9LAYER_CAP(Caps),
    D3D9LAYER_CAP(Caps2),
    D3D9LAYER_CAP(Caps3),
    D3D9LAYER_CAP(PresentationIntervals),
    D3D9LAYER_CAP(DevCaps),
    D3D9LAYER_CAP(PrimitiveMiscCaps),
    D3D9LAYER_CAP(RasterCaps),
    D3D9LAYER_CAP(TextureCaps),
    D3D9LAYER_CAP(TextureFilterCaps),
    D3D9LAYER_CAP(CubeTextureFilterCaps),
    D3D9LAYER_CAP(TextureAddressCaps),
    D3D9LAYER_CAP(MaxTextureWidth),
    D3D9LAYER_CAP(MaxTextureHeight),
    D3D9LAYER_CAP(MaxTextureAspectRatio),
    D3D9LAYER_CAP(MaxAnisotropy),
    D3D9LAYER_CAP(TextureOpCaps),
    D3D9LAYER_CAP(MaxTextureBlendStages),
    D3D9LAYER_CAP(MaxSimultaneousTextures),
    D3D9LAYER_CAP(VertexProcessingCaps),
    D3D9LAYER_CAP(MaxActiveLights),
    D3D9LAYER_CAP(MaxUserClipPlanes),
    D3D9LAYER_CAP(MaxVertexBlendMatrices),
    D3D9LAYER_CAP(MaxVertexBlendMatrixIndex),
    {"MaxPointSize", offsetof(D3DCAPS9, MaxPointSize), true},
    D3D9LAYER_CAP(MaxPrimitiveCount),
    D3D9LAYER_CAP(MaxVertexIndex),
    D3D9LAYER_CAP(MaxStreams),
    D3D9LAYER_CAP(MaxStreamStride),
    D3D9LAYER_CAP(VertexShaderVersion),
    D3D9LAYER_CAP(MaxVertexShaderConst),
    D3D9LAYER_CAP(PixelShaderVersion),
    D3D9LAYER_CAP(NumSimultaneousRTs),
};
#undef D3D9LAYER_CAP

// Overwrites the caps named in the section and leaves the others as they were, so a profile can
// take its base's caps and change a few. Caps handled before a bad one stay written. That is
// harmless because ParseInto works on a copy and drops it on failure.
bool ParseCaps(KeyValues* section, D3DCAPS9& caps, std::string& error) {
    for (KeyValues* key = section->GetFirstSubKey(); key; key = key->GetNextKey()) {
        const CapsField* field = nullptr;
        for (const CapsField& f : g_CapsFields) {
            if (Same(f.name, key->GetName())) {
                field = &f;
            }
        }
        const char* text = key->GetString();
        // With no matching field the slot falls back to offset 0, but the check below returns
        // before anything is written through it.
        auto* slot = reinterpret_cast<uint8_t*>(&caps) + (field ? field->offset : 0);
        if (!field) {
            error = std::string("unknown cap \"") + key->GetName() + "\"";
            return false;
        }
        if (field->isFloat) {
            char* end = nullptr;
            const float v = std::strtof(text, &end);
            if (!*text || *end) {
                error = std::string("cap \"") + field->name + "\" is not a number";
                return false;
            }
            // Copied as bytes because the slot is a raw byte address inside the structure, not a
            // typed pointer.
            std::memcpy(slot, &v, 4);
        } else {
            DWORD v;
            if (!ParseUnsigned(text, v)) {
                error = std::string("cap \"") + field->name + "\" is not a 32-bit number";
                return false;
            }
            std::memcpy(slot, &v, 4);
        }
    }
    return true;
}

bool ParseInto(std::string_view text, CapabilityProfile& profile, std::string& error, int depth);

// Handles one top-level key by comparing its name against the known ones in turn. Some branches
// store a number before checking its range, so on failure p may hold a bad value and must be
// discarded, as ParseInto does. A new key needs its own branch above the final fail.
bool ApplyKey(KeyValues* key, CapabilityProfile& p, std::string& error, int depth) {
    const char* name = key->GetName();
    const char* text = key->GetString();
    // Puts the key's name in front of the message and returns false, so a branch can write "parse
    // || fail(...)" and give the result in one expression.
    auto fail = [&](const char* what) {
        error = std::string("\"") + name + "\": " + what;
        return false;
    };
    // The base replaces the whole profile, including its name and whatever earlier keys have set.
    // Base therefore has to come before the keys that are meant to override it.
    if (Same(name, "Base")) {
        const CapabilityProfile* base = BuiltInProfile(text);
        if (!base || depth > 4) {
            return fail("no such built-in profile");
        }
        p = *base;
        return true;
    }
    if (Same(name, "Name")) {
        p.name = text;
        return true;
    }
    if (Same(name, "Driver")) {
        CopyText(p.identifier.Driver, sizeof(p.identifier.Driver), text);
        return true;
    }
    if (Same(name, "Description")) {
        CopyText(p.identifier.Description, sizeof(p.identifier.Description), text);
        return true;
    }
    if (Same(name, "DriverVersion")) {
        return ParseDriverVersion(text, p.identifier.DriverVersion) || fail("expected a.b.c.d");
    }
    if (Same(name, "VendorId")) {
        return ParseUnsigned(text, p.identifier.VendorId) || fail("not a number");
    }
    if (Same(name, "DeviceId")) {
        return ParseUnsigned(text, p.identifier.DeviceId) || fail("not a number");
    }
    if (Same(name, "SubSysId")) {
        return ParseUnsigned(text, p.identifier.SubSysId) || fail("not a number");
    }
    if (Same(name, "Revision")) {
        return ParseUnsigned(text, p.identifier.Revision) || fail("not a number");
    }
    if (Same(name, "WHQLLevel")) {
        return ParseUnsigned(text, p.whqlLevel) || fail("not a number");
    }
    if (Same(name, "DeviceIdentifier")) {
        return ParseGuid(text, p.identifier.DeviceIdentifier) || fail("expected a GUID");
    }
    if (Same(name, "AdapterCount")) {
        // The count is stored first and then tested in place: 0 and 9 are written to p and then
        // refused.
        return (ParseUnsigned(text, p.adapterCount) && p.adapterCount >= 1 && p.adapterCount <= 8) ||
               fail("expected 1 to 8");
    }
    if (Same(name, "Desktop")) {
        return ParseMode(text, p.desktop) || fail("expected \"width height refresh format\"");
    }
    if (Same(name, "Modes")) {
        // The section replaces the mode list as a whole; it doesn't add to inherited modes. Subkey
        // names are ignored and just their values are read, so they can be numbered freely.
        std::vector<D3DDISPLAYMODE> modes;
        for (KeyValues* m = key->GetFirstSubKey(); m; m = m->GetNextKey()) {
            D3DDISPLAYMODE mode;
            if (!ParseMode(m->GetString(), mode)) {
                return fail("expected \"width height refresh format\" modes");
            }
            modes.push_back(mode);
        }
        p.modes = std::move(modes);
        return true;
    }
    if (Same(name, "Caps")) {
        // ParseCaps writes its own message naming the cap, so fail isn't used here and would
        // overwrite it.
        return ParseCaps(key, p.caps, error);
    }
    struct ListKey {
        const char* name;
        std::vector<D3DFORMAT> CapabilityProfile::*list;
    };
    // Pairs key names with member pointers so that the format lists share one parsing path.
    // Another list of formats needs just a row here.
    static const ListKey lists[] = {
        {"TextureFormats", &CapabilityProfile::textureFormats},
        {"RenderTargetFormats", &CapabilityProfile::renderTargetFormats},
        {"DepthFormats", &CapabilityProfile::depthFormats},
        {"SRGBReadFormats", &CapabilityProfile::srgbReadFormats},
        {"SRGBWriteFormats", &CapabilityProfile::srgbWriteFormats},
    };
    for (const ListKey& l : lists) {
        if (Same(name, l.name)) {
            return ParseFormatList(text, p.*l.list) || fail("unknown format name");
        }
    }
    if (Same(name, "DepthMismatches")) {
        std::istringstream words(text);
        std::string word;
        std::vector<std::pair<D3DFORMAT, D3DFORMAT>> pairs;
        while (words >> word) {
            // Each word splits at its first colon into a render target format and a depth format.
            // A word without a colon leaves both pointers null and is refused by the same test as
            // an unknown name.
            const size_t colon = word.find(':');
            const FormatInfo* rt =
                colon == std::string::npos ? nullptr : FindFormatByName(word.substr(0, colon).c_str());
            const FormatInfo* ds =
                colon == std::string::npos ? nullptr : FindFormatByName(word.substr(colon + 1).c_str());
            if (!rt || !ds) {
                return fail("expected renderTarget:depth pairs");
            }
            pairs.emplace_back(rt->format, ds->format);
        }
        p.depthMismatches = std::move(pairs);
        return true;
    }
    if (Same(name, "MultiSampleTypes")) {
        std::istringstream words(text);
        std::string word;
        std::vector<D3DMULTISAMPLE_TYPE> types;
        while (words >> word) {
            uint32_t n;
            // The D3DMULTISAMPLE_TYPE values for 2 to 16 samples equal the sample count, which
            // makes the cast below valid. 0 and 1 mean no multisampling and the non-maskable type,
            // so they aren't accepted as counts.
            if (!ParseUnsigned(word.c_str(), n) || n < 2 || n > 16) {
                return fail("expected sample counts 2 to 16");
            }
            types.push_back(D3DMULTISAMPLE_TYPE(n));
        }
        p.multiSampleTypes = std::move(types);
        return true;
    }
    if (Same(name, "MultiSampleQualityLevels")) {
        return (ParseUnsigned(text, p.multiSampleQualityLevels) && p.multiSampleQualityLevels >= 1) ||
               fail("expected a number >= 1");
    }
    if (Same(name, "EventQuery")) {
        uint32_t v;
        if (!ParseUnsigned(text, v) || v > 1) {
            return fail("expected 0 or 1");
        }
        p.eventQuery = v != 0;
        return true;
    }
    if (Same(name, "VideoMemory")) {
        return ParseUnsigned(text, p.videoMemory) || fail("not a number");
    }
    if (Same(name, "LockPitchPadding")) {
        // Zero passes both tests and means no padding. 6 fails the multiple-of-4 test and 4100
        // fails the upper limit.
        return (ParseUnsigned(text, p.lockPitchPadding) && p.lockPitchPadding <= 4096 && p.lockPitchPadding % 4 == 0) ||
               fail("expected a multiple of 4 up to 4096");
    }
    // A misspelt key makes the whole profile fail instead of being silently ignored.
    return fail("unknown key");
}

// Applies the keys in file order on top of the values already in profile. The work is done on a
// copy that is moved back at the end, so a failure at any key leaves the caller's profile
// unchanged.
bool ParseInto(std::string_view text, CapabilityProfile& profile, std::string& error, int depth) {
    // A string_view needn't be null-terminated, but the loader is given a C string, so the text is
    // copied first.
    const std::string buffer(text);
    KeyValuesPtr root(new KeyValues("Profile"));
    root->LoadFromBuffer("profile", buffer.c_str());
    if (!root->GetFirstSubKey()) {
        error = "no profile section";
        return false;
    }
    CapabilityProfile result = profile;
    for (KeyValues* key = root->GetFirstSubKey(); key; key = key->GetNextKey()) {
        if (!ApplyKey(key, result, error, depth)) {
            return false;
        }
    }
    // Checked after the last key, so the modes may come from the profile's own Modes section or
    // from its base. An empty Modes section that clears inherited modes fails here.
    if (result.modes.empty()) {
        error = "no display modes";
        return false;
    }
    profile = std::move(result);
    return true;
}

// ActiveProfile hands out a reference to this object, so a later SetProfile or ResetProfile
// changes what holders of that reference see.
CapabilityProfile g_ActiveProfile;
bool g_ActiveSet = false;

}  // namespace

// Parses into a fresh profile, so nothing from the caller's old values shows through; defaults
// come from CapabilityProfile or from Base. On failure profile is untouched, and on success error
// is. The error pointer may be null.
bool ParseProfile(std::string_view text, CapabilityProfile& profile, std::string* error) {
    std::string message;
    CapabilityProfile fresh;
    const bool ok = ParseInto(text, fresh, message, 0);
    if (ok) {
        profile = std::move(fresh);
    } else if (error) {
        *error = message;
    }
    return ok;
}

bool LoadProfileFile(const char* path, CapabilityProfile& profile, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error) {
            *error = std::string("cannot read ") + path;
        }
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseProfile(text.str(), profile, error);
}

// Parses a built-in profile on first request and returns the cached one afterwards. Names are
// compared with case here, unlike the keys. The result stays valid when the cache grows, because
// the vector holds pointers to the profiles and not the profiles themselves.
const CapabilityProfile* BuiltInProfile(std::string_view name) {
    static std::vector<std::pair<std::string, std::unique_ptr<CapabilityProfile>>> parsed;
    for (auto& [n, p] : parsed) {
        if (n == name) {
            return p.get();
        }
    }
    for (unsigned i = 0; i < g_BuiltInProfileCount; ++i) {
        const BuiltInProfileText& builtIn = g_BuiltInProfileTexts[i];
        if (name == builtIn.name) {
            auto profile = std::make_unique<CapabilityProfile>();
            std::string error;
            // Parsing can call BuiltInProfile again through a Base key, which adds the base to the
            // cache first. Nothing may hold an iterator or reference into the cache across this
            // call.
            if (!ParseInto(builtIn.text, *profile, error, 1)) {
                std::fprintf(stderr, "built-in profile %s: %s\n", builtIn.name, error.c_str());
                // A failed profile isn't cached, so a further request parses it and prints the
                // message again.
                return nullptr;
            }
            parsed.emplace_back(std::string(name), std::move(profile));
            return parsed.back().second.get();
        }
    }
    return nullptr;
}

void SetProfile(const CapabilityProfile& profile) {
    g_ActiveProfile = profile;
    g_ActiveSet = true;
}

// The first use without an earlier SetProfile falls back to the default profile, so callers need
// no setup step.
const CapabilityProfile& ActiveProfile() {
    if (!g_ActiveSet) {
        ResetProfile();
    }
    return g_ActiveProfile;
}

// The built-in table must keep a profile named exactly "dx7" that parses, since it is the default
// that ActiveProfile relies on.
void ResetProfile() {
    g_ActiveProfile = *BuiltInProfile("dx7");
    g_ActiveSet = true;
}

}  // namespace d3d9layer
