// CVeskAbi: one vesk model, a flat animated 2-D surface effect laid over the scene in the game's 2-D view: its
// screen-space mesh (vertices, triangles), the texture material, and per screen row the spans of the triangles that
// cover it (the "ladder"), so that a drawer updates only the triangles inside its visible rectangle.
//
// A model is described by a UTF-16 XML abi file ("AnimData"); its mesh comes from a ladder text file, built from a raw
// mesh text file the first time it is missing. All three are read through the file system under "RES_ANIM_PATH".
// What is read is checked: a ladder or raw file whose counts, indices or spans do not hold together leaves the model
// without a mesh (pVertices null), which drawers skip.
//
// The model owns its arrays and one reference on its material; a copy is a deep copy with its own reference.
// Not thread-safe (rendering thread).
#pragma once

#include <cstdint>

#include "engine/baseobj.h"
#include "models/mirrolan_api.h"

class IXMLParser;
class IMaterial;

struct VeskVertex {
    float fX, fY;          // screen position (whole numbers)
    float fU, fV;          // current texture coordinates, texels of a 256-texel texture
    float fStepX, fStepY;  // ripple phase advance per update, degrees
    float fPhaseX, fPhaseY;
    float fReserved[2];
};

struct VeskTriangle {
    VeskVertex* pVertex[3];  // the first has the smallest y; the others in the mesh's winding order
};

struct VeskSpan {
    int16_t nTriangle;
    int16_t nFirstX;
    int16_t nLastX;
};

struct VeskRow {
    VeskSpan* pSpans;
    int nSpans;
};

// The fixed record a model and its drawers copy whole. Fields that hold pointers are pointer-sized.
struct MIRROLAN_API s_veskmodelheader {
    int nReserved[2];
    void* pFrameHolder;  // used only in a drawer's copy
    int nVertexCount;
    int nTriangleCount;
    int nReserved2;
    uintptr_t nReservedWords[4];
    void* pPictureData[2];  // a drawer's copy holds the model's picture pointers here
    float fUOffset;         // a drawer's copy: flow offsets
    float fVOffset;
    int* pVertexStamps;
    int* pTriangleStamps;
    VeskVertex* pVertices;
    VeskTriangle* pTriangles;
    float* pBaseUV;   // two per vertex
    float* pSpareUV;  // two per vertex, not used
    VeskRow* pRows;
    int nRowCount;
    int nFirstRow;  // screen y of the first row
    int nReserved3[3];
    int16_t nMinX;  // leftmost span start over all rows
    int16_t nMaxX;  // rightmost span end over all rows
};

class MIRROLAN_API CVeskAbi : public IBaseObj {
    DECLARE_CLASS_RECORD(CVeskAbi)

public:
    CVeskAbi();
    CVeskAbi(const CVeskAbi& other);
    CVeskAbi& operator=(const CVeskAbi& other);
    ~CVeskAbi() override;  // End

    // Releases a loaded model; then loaded, no picture data, the header zeroed, no material. True.
    bool Init();
    // Releases the model when loaded; not loaded.
    void End();
    // Loads the abi file (name and path identifier as the file system takes them): the model name from "AnimData"'s
    // "Name" (file until then), the material from "TgaData", the mesh from "MeshData". 1, also when the file does not
    // load (the model then has no mesh); size is not written.
    int LDfread_abi(const char* file, const char* pathID, unsigned* size);
    // "TgaData": exactly one child, whose "Name" is the material. 1, or 0 for another child count.
    int read_tga(IXMLParser& element, const char* pathID);
    // "MeshData": each child names a ladder file (built from its raw file when missing) and a band step; the last
    // child's mesh remains. 1, or 0 when a ladder file does not open or does not hold a valid mesh.
    int read_vesk(IXMLParser& element, const char* pathID);
    // 1 when the file opens (mode "rb") under "RES_ANIM_PATH".
    int IsExistVeskFile(const char* name);
    // Builds the ladder file ladderName from the raw mesh file rawName of the model's folder: the screen-space mesh,
    // its rows and spans. 1 on success, 0 when the raw file does not open or does not hold a valid mesh, or the
    // ladder cannot be written.
    int CreateVesk(const char* rawName, const char* ladderName);
    // The rows and spans of the mesh just built (CreateVesk).
    void CreateLinedata();
    // Rasterises the triangles of the mesh into per-row spans over the extent; returns the spans recorded.
    int draw_vesk_triangle_create(int width, int height, int minX, int minY);
    // Writes the ladder file; 0 when it cannot be opened.
    int write_vesk_ladder(const char* name);
    void set_abiname(const char* name);

    s_veskmodelheader* GetVeskModelHeaderCreate() { return &m_Header; }
    char* GetVeskVideoData() { return m_pVideoData; }
    short* GetVeskPaletteData() { return m_pPaletteData; }
    int* GetVeskMaskData1() { return m_pMaskData1; }
    short* GetVeskMaskData2() { return m_pMaskData2; }

    // Releases the mesh arrays, zeroes the header, empties the material name and gives back the material reference.
    void Release_vesk();
    void Release_tga();  // video and palette data
    void Release_ma3();  // mask data
    void release_abi();  // all three

    int IsLoaded() const { return m_bLoaded; }
    const char* GetAbiName() const { return m_szAbiName; }
    const char* GetTextureName() const { return m_szTextureName; }
    IMaterial* GetMaterial() const { return m_pMaterial; }
    float GetBandStep() const { return m_fBandStep; }

private:
    void FreeMesh();
    void CopyFrom(const CVeskAbi& other);

    int m_bLoaded = 0;
    s_veskmodelheader m_Header{};
    char* m_pVideoData = nullptr;
    short* m_pPaletteData = nullptr;
    int* m_pMaskData1 = nullptr;
    short* m_pMaskData2 = nullptr;
    char m_szAbiName[100] = {};
    char m_szTextureName[200] = {};
    IMaterial* m_pMaterial = nullptr;
    float m_fBandStep = 0.0f;
    struct VeskBuild* m_pBuild = nullptr;  // the mesh CreateVesk is building, only while it runs
};

// ---- The text readers, exposed for the tests and the fuzz target.

// Parses a ladder text (length bytes, no terminator needed) into the model's header arrays; false, header zeroed,
// when it does not hold a valid mesh. Phases and steps are set by the caller.
MIRROLAN_API bool VeskReadLadder(const char* text, unsigned length, s_veskmodelheader& out);
// Frees arrays that VeskReadLadder made and zeroes the header.
MIRROLAN_API void VeskFreeMesh(s_veskmodelheader& header);
