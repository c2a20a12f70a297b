// D3DX fonts on FreeType and fontconfig. Text is laid out and composited into the render target's memory (read back
// first when the backend drew into it), so no device state the caller sees changes; the backend uploads the changed
// target before it next uses it.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/device.h"
#include "d3d9layer/d3dx9.h"

namespace d3d9layer {

namespace {

// The FreeType library, shared by the fonts alive and let go with the last.
FT_Library g_FreeType = nullptr;
// Goes up when D3DXCreateFontW opens a face and down when a CFont is destroyed.
int g_FontCount = 0;

// Resetting the pointer lets the next font start the library again.
void ReleaseLibraries() {
    if (g_FreeType) {
        FT_Done_FreeType(g_FreeType);
        g_FreeType = nullptr;
    }
}

std::string Utf8(const WCHAR* text) {
    std::string out;
    // Reading p[1] stays in bounds because a nonzero unit is followed at least by the terminator.
    for (const WCHAR* p = text; *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // U+00E9 becomes the bytes C3 A9.
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The font file of a face name: the two faces the renderer names map to WenQuanYi Micro Hei.
bool FindFontFile(const WCHAR* face, std::string& path, int& index) {
    static const char16_t kHeiti[] = {0x9ED1, 0x4F53, 0};
    static const char16_t kYouyuan[] = {0x5E7C, 0x5706, 0};
    const std::u16string name(face);
    const std::string family = name == kHeiti || name == kYouyuan ? "WenQuanYi Micro Hei" : Utf8(face);
    // A configuration of our own, so the process's default one (other libraries may use it) is left alone.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) {
        return false;
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Both substitutions must come before the match: they add the configured aliases and fill in
    // the properties the pattern leaves open.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    FcChar8* file = nullptr;
    bool found = false;
    // The match is the closest font, so an unknown face name can still give a file. The string
    // belongs to the match and is copied before the match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        path = reinterpret_cast<const char*>(file);
        index = 0;
        // Selects the face within a collection file; it stays 0 if the property is missing.
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        found = true;
    }
    if (match) {
        FcPatternDestroy(match);
    }
    FcConfigDestroy(config);
    return found;
}

// A rendered character in whole pixels. left and top place the bitmap relative to the pen and the
// baseline, with top counted upwards. coverage holds width * rows bytes without padding. A
// character that fails to load stays all zero: it draws nothing and takes no space.
struct CGlyph {
    int left = 0, top = 0, width = 0, rows = 0, advance = 0;
    std::vector<uint8_t> coverage;
};

// A font that owns one FreeType face, already set to its size by D3DXCreateFontW. Measuring and
// drawing both take their glyphs from the same cache, so a rectangle computed with DT_CALCRECT
// agrees with what is drawn later.
class CFont final : public TLayerObject<ID3DXFont> {
public:
    CFont(CDevice* device, FT_Face face, UINT weight, BOOL italic, DWORD charSet, DWORD pitchAndFamily)
        : TLayerObject("font", device),
          m_Face(face),
          m_Weight(weight),
          m_Italic(italic),
          m_CharSet(charSet),
          m_PitchAndFamily(pitchAndFamily) {}

    ~CFont() override {
        // The face must go before the library, because FT_Done_FreeType also frees the faces still
        // open.
        FT_Done_Face(m_Face);
        if (--g_FontCount == 0) {
            ReleaseLibraries();
        }
    }

    INT DrawTextW(void* sprite, const WCHAR* text, INT count, RECT* rect, DWORD format, D3DCOLOR color) override;

    BOOL GetTextMetricsA(TEXTMETRICA* m) override {
        if (!m) {
            return FALSE;
        }
        const FT_Size_Metrics& s = m_Face->size->metrics;
        *m = TEXTMETRICA{};
        // FreeType counts 64 units to the pixel, and adding 63 rounds up: 800 units, or 12.5
        // pixels, become 13.
        m->tmAscent = int32_t((s.ascender + 63) / 64);
        // FreeType's descender is negative below the baseline, while tmDescent is positive.
        m->tmDescent = int32_t((-s.descender + 63) / 64);
        m->tmHeight = m->tmAscent + m->tmDescent;
        m->tmInternalLeading = std::max(0, m->tmHeight - int32_t(s.y_ppem));
        m->tmExternalLeading = std::max(0, int32_t((s.height + 63) / 64) - m->tmHeight);
        // The advance of 'x' stands for the average; the call may render that glyph into the
        // cache.
        m->tmAveCharWidth = Glyph(U'x').advance;
        m->tmMaxCharWidth = int32_t((s.max_advance + 63) / 64);
        m->tmWeight = int32_t(m_Weight);
        m->tmDigitizedAspectX = m->tmDigitizedAspectY = 96;
        m->tmFirstChar = 0x20;
        m->tmLastChar = 0xFF;
        m->tmDefaultChar = '?';
        m->tmBreakChar = ' ';
        m->tmItalic = m_Italic ? 1 : 0;
        m->tmPitchAndFamily = BYTE(m_PitchAndFamily);
        m->tmCharSet = BYTE(m_CharSet);
        return TRUE;
    }

    int LineHeight() const { return int((m_Face->size->metrics.height + 63) / 64); }
    int Ascent() const { return int((m_Face->size->metrics.ascender + 63) / 64); }

    // The rendered glyph of a code point, cached.
    const CGlyph& Glyph(char32_t c) {
        auto it = m_Glyphs.find(c);
        if (it != m_Glyphs.end()) {
            return it->second;
        }
        // The entry is made before loading, so a character that fails is kept as an empty glyph
        // and not tried again. Map references survive later insertions, so the returned one stays
        // good while the font lives.
        CGlyph& g = m_Glyphs[c];
        if (FT_Load_Char(m_Face, c, FT_LOAD_NO_BITMAP) == 0) {
            // FindFontFile asks for a family only, so bold is made here. It has to come before
            // rendering because it changes the outline.
            if (m_Weight >= 600) {
                FT_GlyphSlot_Embolden(m_Face->glyph);
            }
            if (FT_Render_Glyph(m_Face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& b = m_Face->glyph->bitmap;
                g.left = m_Face->glyph->bitmap_left;
                g.top = m_Face->glyph->bitmap_top;
                g.width = int(b.width);
                g.rows = int(b.rows);
                g.coverage.resize(size_t(b.width) * b.rows);
                for (unsigned y = 0; y < b.rows; ++y) {
                    // FreeType may pad its rows, so each is copied by pitch into the tightly
                    // packed coverage.
                    std::copy_n(b.buffer + ptrdiff_t(y) * b.pitch, b.width, g.coverage.data() + size_t(y) * b.width);
                }
            }
            g.advance = int((m_Face->glyph->advance.x + 63) / 64);
        }
        return g;
    }

private:
    FT_Face m_Face;
    UINT m_Weight;
    BOOL m_Italic;
    DWORD m_CharSet;
    DWORD m_PitchAndFamily;
    std::map<char32_t, CGlyph> m_Glyphs;
};

// A line of output and the sum of its glyph advances, which alignment and wrapping rely on.
struct CLine {
    std::u32string text;
    int width = 0;
};

INT CFont::DrawTextW(void* sprite, const WCHAR* text, INT count, RECT* rect, DWORD format, D3DCOLOR color) {
    CDevice* device = Device();
    if (sprite || !text || !rect || !device) {
        return 0;
    }
    // UTF-16 to code points; tabs expanded.
    std::u32string chars;
    // A negative count means the text ends at its terminator.
    const size_t n = count < 0 ? std::char_traits<char16_t>::length(text) : size_t(count);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = text[i];
        // The check of i + 1 against n keeps a pair from reading past the counted text.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c == U'\t' && (format & DT_EXPANDTABS)) {
            // A tab becomes eight spaces wherever it stands; there are no tab stops.
            chars.append(8, U' ');
        } else if (c != U'\r') {
            chars += c;
        }
    }
    // Lines: at '\n', and between words past the right edge with DT_WORDBREAK.
    const int limit = rect->right - rect->left;
    std::vector<CLine> lines(1);
    // An index into the line being filled, so it is reset whenever a new line starts.
    size_t lastSpace = std::u32string::npos;
    for (char32_t c : chars) {
        CLine& line = lines.back();
        if (c == U'\n') {
            lines.emplace_back();
            lastSpace = std::u32string::npos;
            continue;
        }
        line.text += c;
        line.width += Glyph(c).advance;
        if (c == U' ') {
            lastSpace = line.text.size() - 1;
        }
        // With 10-pixel glyphs and a limit of 50, "abc defg" breaks at 'e': "abc" stays at width
        // 30, "de" moves down at width 20, and the space is dropped. A word without a usable space
        // before it runs past the edge, and a leading space is no break point, as it would leave
        // an empty line.
        if ((format & DT_WORDBREAK) && line.width > limit && lastSpace != std::u32string::npos && lastSpace > 0) {
            CLine next;
            next.text = line.text.substr(lastSpace + 1);
            line.text.resize(lastSpace);
            line.width = 0;
            for (char32_t k : line.text) {
                line.width += Glyph(k).advance;
            }
            for (char32_t k : next.text) {
                next.width += Glyph(k).advance;
            }
            // This may move the vector's storage, so line must not be used after it.
            lines.push_back(std::move(next));
            lastSpace = std::u32string::npos;
        }
    }
    const int height = int(lines.size()) * LineHeight();
    // Measuring ends before the target is looked at, so it works without one. The left and top
    // edges are kept.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const CLine& line : lines) {
            widest = std::max(widest, line.width);
        }
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    CSurface* target = device->State().renderTargetSurface;
    if (device->IsLost() || !target || !target->Format().convertible) {
        return 0;
    }
    // The blend below reads the old pixels from memory, so they must be current first.
    device->ReadBackSurface(*target);
    const D3DSURFACE_DESC& desc = target->Desc();
    // Even with DT_NOCLIP the text is cut at the target's edges, which keeps the writes inside its
    // memory.
    const RECT clip = (format & DT_NOCLIP) ? RECT{0, 0, int32_t(desc.Width), int32_t(desc.Height)}
                                           : RECT{std::max(0, int(rect->left)), std::max(0, int(rect->top)),
                                                  std::min(int32_t(desc.Width), rect->right),
                                                  std::min(int32_t(desc.Height), rect->bottom)};
    const uint8_t rgb[3] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
    const uint32_t alpha = color >> 24;
    const UINT bpp = target->Format().blockBytes;
    // rect->top is the top of the line; glyphs are placed from the baseline, one ascent lower.
    int baseline = rect->top + Ascent();
    for (const CLine& line : lines) {
        int x = rect->left;
        if (format & DT_CENTER) {
            // A line of width 40 in a limit of 100 starts 30 pixels in.
            x += (limit - line.width) / 2;
        } else if (format & DT_RIGHT) {
            x = rect->right - line.width;
        }
        for (char32_t c : line.text) {
            const CGlyph& g = Glyph(c);
            for (int gy = 0; gy < g.rows; ++gy) {
                // With the baseline at 20 and top at 12, the first glyph row lands on row 8.
                const int py = baseline - g.top + gy;
                if (py < clip.top || py >= clip.bottom) {
                    continue;
                }
                for (int gx = 0; gx < g.width; ++gx) {
                    const int px = x + g.left + gx;
                    // Coverage 128 with alpha 128 gives 64.
                    const uint32_t a = g.coverage[size_t(gy) * g.width + gx] * alpha / 255;
                    if (px < clip.left || px >= clip.right || a == 0) {
                        continue;
                    }
                    uint8_t* p = target->Bits() + size_t(py) * target->Pitch() + size_t(px) * bpp;
                    uint8_t was[4];
                    ReadPixel(desc.Format, p, was);
                    uint8_t now[4];
                    for (int k = 0; k < 3; ++k) {
                        // Adding 127 rounds to the nearest value. White at a = 64 over black gives
                        // 64.
                        now[k] = uint8_t((rgb[k] * a + was[k] * (255 - a) + 127) / 255);
                    }
                    // The target's alpha only grows: an opaque pixel stays at 255.
                    now[3] = uint8_t(std::min<uint32_t>(255, a + was[3] * (255 - a) / 255));
                    WritePixel(desc.Format, now, p);
                }
            }
            // The pen moves on even when the glyph was clipped away.
            x += g.advance;
        }
        baseline += LineHeight();
    }
    device->SurfaceChanged(*target);
    return height;
}

}  // namespace

}  // namespace d3d9layer

HRESULT D3DXCreateFontW(IDirect3DDevice9* device, INT height, UINT width, UINT weight, UINT mipLevels, BOOL italic,
                        DWORD charSet, DWORD outputPrecision, DWORD quality, DWORD pitchAndFamily,
                        const WCHAR* faceName, ID3DXFont** font) {
    using namespace d3d9layer;
    (void)width, (void)mipLevels, (void)outputPrecision, (void)quality;
    HRESULT hr = D3DERR_INVALIDCALL;
    std::string path;
    int index = 0;
    // The empty branch keeps hr, which is D3DERR_INVALIDCALL unless ShouldFail changed it.
    if (!device || !faceName || !font || ShouldFail("D3DXCreateFontW", &hr)) {
    } else if (!FindFontFile(faceName, path, index)) {
        hr = D3DERR_NOTAVAILABLE;
    } else {
        FT_Face face = nullptr;
        if ((!g_FreeType && FT_Init_FreeType(&g_FreeType) != 0) ||
            FT_New_Face(g_FreeType, path.c_str(), index, &face) != 0) {
            hr = D3DERR_NOTAVAILABLE;
        } else {
            ++g_FontCount;
            // A negative height asks for the em size, so -20 means 20 pixels. A positive one is
            // the cell height from ascender to descender, and 0 means a nominal size of 16. The
            // request is in 1/64 pixels, hence the factor 64.
            if (height < 0) {
                FT_Set_Pixel_Sizes(face, 0, FT_UInt(-height));
            } else {
                FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_CELL, 0, FT_Long(height > 0 ? height : 16) * 64, 0, 0};
                if (height == 0) {
                    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
                }
                FT_Request_Size(face, &request);
            }
            *font = new CFont(DeviceOf(device), face, weight, italic, charSet, pitchAndFamily);
            hr = S_OK;
        }
    }
    // If the library started but no face opened, no CFont exists to release it, so it is done
    // here.
    if (g_FontCount == 0) {
        ReleaseLibraries();
    }
    // Failed calls are recorded as well as successful ones.
    return Recorded("D3DXCreateFontW", device, hr, [&](CArgs& a) {
        a << height << width << weight << mipLevels << italic << charSet << outputPrecision << quality
          << pitchAndFamily;
    });
}
