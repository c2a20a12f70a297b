// The project's D3D9-shaped layer: the subset of the D3DX helpers the renderer calls.
//
// Row vectors (v' = v × M), translation in row 3 (m[3][0..2]), right-handed projections with depth in [0, 1].
// The functions return their output pointer, as the renderer expects; none of them fails except D3DXMatrixInverse
// (nullptr for a singular matrix, output unchanged). Output may alias an input. The math is thread-safe (no shared
// state); matrix stacks and fonts are used from the layer's one thread.
#pragma once

#include "d3d9layer/d3d9.h"

struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() = default;
    D3DXVECTOR3(float vx, float vy, float vz) : D3DVECTOR{vx, vy, vz} {}
};

struct D3DXVECTOR4 {
    float x, y, z, w;
};

// The plane a·x + b·y + c·z + d = 0.
struct D3DXPLANE {
    float a, b, c, d;
};

struct D3DXMATRIX : D3DMATRIX {
    D3DXMATRIX() = default;
    explicit D3DXMATRIX(const float* values);  // 16 floats, row by row
    D3DXMATRIX(const D3DMATRIX& other) : D3DMATRIX(other) {}
    float& operator()(int row, int column) { return m[row][column]; }
    float operator()(int row, int column) const { return m[row][column]; }
    D3DXMATRIX operator*(const D3DXMATRIX& other) const;
};

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
// out = a × b.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
// The inverse of m (determinant into *determinant when not nullptr); nullptr when m is singular.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z);
// Rotation by angle radians about axis (normalised here), counter-clockwise looking down the axis towards the origin.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle);
// Right-handed orthographic projection of the box [l, r] × [b, t] × [-zn, -zf] onto x, y in [-1, 1], z in [0, 1].
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf);
// Right-handed perspective projection with a view volume w × h wide at the near plane zn.
D3DXMATRIX* D3DXMatrixPerspectiveRH(D3DXMATRIX* out, float w, float h, float zn, float zf);
// Right-handed view matrix from eye looking at at with up.
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up);

// The plane scaled so that (a, b, c) has length 1 (a zero normal gives (0, 0, 0, 0)).
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* plane);
// (a, b, c, d) × m: pass the inverse transpose of a point transform to move a plane with it.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* plane, const D3DXMATRIX* m);
// v × m.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m);
// v / |v| (a zero vector stays zero).
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);

// A stack of matrices with one entry (identity) at creation. The *Local forms multiply on the left (top = M × top),
// the others on the right (top = top × M).
struct ID3DXMatrixStack : IUnknown {
    // Pops the top; D3DERR_INVALIDCALL when only one entry is left (the entry stays).
    virtual HRESULT Pop() = 0;
    // Pushes a copy of the top. E_OUTOFMEMORY when memory runs out.
    virtual HRESULT Push() = 0;
    virtual HRESULT LoadIdentity() = 0;
    virtual HRESULT LoadMatrix(const D3DXMATRIX* m) = 0;
    virtual HRESULT MultMatrix(const D3DXMATRIX* m) = 0;
    virtual HRESULT MultMatrixLocal(const D3DXMATRIX* m) = 0;
    virtual HRESULT RotateAxis(const D3DXVECTOR3* axis, float angle) = 0;
    virtual HRESULT RotateAxisLocal(const D3DXVECTOR3* axis, float angle) = 0;
    virtual HRESULT Scale(float x, float y, float z) = 0;
    virtual HRESULT ScaleLocal(float x, float y, float z) = 0;
    virtual HRESULT Translate(float x, float y, float z) = 0;
    virtual HRESULT TranslateLocal(float x, float y, float z) = 0;
    // The top entry; valid until the next change of the stack.
    virtual D3DXMATRIX* GetTop() = 0;

protected:
    ~ID3DXMatrixStack() = default;
};

// flags must be 0. The caller releases the stack.
HRESULT D3DXCreateMatrixStack(DWORD flags, ID3DXMatrixStack** stack);

// ---- Fonts.

using WCHAR = char16_t;  // UTF-16 text, as the renderer's wide strings are

// The text metrics of a font in pixels, in the layout of the classic narrow-character record.
struct TEXTMETRICA {
    int32_t tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth,
        tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
    BYTE tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar, tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily,
        tmCharSet;
};

// DrawTextW format bits.
constexpr DWORD DT_TOP = 0x0;
constexpr DWORD DT_CENTER = 0x1;
constexpr DWORD DT_RIGHT = 0x2;
constexpr DWORD DT_WORDBREAK = 0x10;
constexpr DWORD DT_EXPANDTABS = 0x40;
constexpr DWORD DT_NOCLIP = 0x100;
constexpr DWORD DT_CALCRECT = 0x400;

// A text font of a device, rendered with FreeType. Both faces the renderer names ("黑体" and "幼圆") resolve through
// fontconfig to WenQuanYi Micro Hei; other names resolve to fontconfig's best match of the family.
struct ID3DXFont : IUnknown {
    // Draws count UTF-16 units of text (-1: up to the NUL) into rect of the device's render target in colour
    // (0xAARRGGBB, its alpha scaling the glyph coverage). Lines break at '\n' and, with DT_WORDBREAK, between words
    // that would pass the rectangle's right edge; DT_EXPANDTABS makes a tab eight spaces wide; DT_CENTER / DT_RIGHT
    // place each line; glyphs are clipped to the rectangle (unless DT_NOCLIP) and the target. DT_CALCRECT only
    // measures: rect gets the text's extent. The device state the caller sees is not changed. sprite must be
    // nullptr. Returns the height of the drawn text in pixels, 0 on failure (no text, a lost device, a sprite).
    virtual INT DrawTextW(void* sprite, const WCHAR* text, INT count, RECT* rect, DWORD format, D3DCOLOR color) = 0;
    // Fills *metrics; FALSE for nullptr.
    virtual BOOL GetTextMetricsA(TEXTMETRICA* metrics) = 0;

protected:
    ~ID3DXFont() = default;
};

// Makes a font of the device. height < 0: a character (em) height of -height pixels; height > 0: a cell height
// (ascent + descent); 0: 16 pixels. weight >= 600 is drawn emboldened; quality 4 (antialiased) and the others all
// give antialiased glyphs. width, mipLevels, italic, charSet, outputPrecision and pitchAndFamily are accepted and
// kept in the metrics where they belong. Fails with D3DERR_INVALIDCALL for a null device, face or out-pointer,
// D3DERR_NOTAVAILABLE when no font file matches, or as injected ("D3DXCreateFontW", see the layer's controls).
HRESULT D3DXCreateFontW(IDirect3DDevice9* device, INT height, UINT width, UINT weight, UINT mipLevels, BOOL italic,
                        DWORD charSet, DWORD outputPrecision, DWORD quality, DWORD pitchAndFamily,
                        const WCHAR* faceName, ID3DXFont** font);
