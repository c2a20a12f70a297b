/*
 * Loads a model description from XML and owns what it names: a material reference and a mesh.
 * LDfread_abi resets the object, reads the model's name and hands the child elements to read_tga
 * and read_vesk. The mesh comes from a prepared text file called a ladder; when that does not
 * exist, read_vesk has CreateVesk build it from a raw mesh file, and then reads it back like any
 * other. During that build m_Header and m_pBuild are borrowed as working space and restored
 * afterwards. The m_bLoaded flag tells Init and End whether there is anything to release.
 */
#include "models/veskabi.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/ifile.h"
#include "engine/spew.h"
#include "engine/strtools.h"
#include "engine/xmlparser.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "studioengine.h"
#include "veskread.h"

DEFINE_CLASS_RECORD(CVeskAbi, IBaseObj);

namespace {

constexpr const char* kPathID = "RES_ANIM_PATH";

// The readable text of a file through the file system, or false.
bool ReadText(const char* name, const char* mode, std::vector<char>& text) {
    CFileStdio file;
    if (!file.Open(name, mode, kPathID)) return false;
    const unsigned length = file.GetLength();
    text.resize(length);
    // Text mode may turn CR LF into LF, so fewer bytes can arrive than the file's length; the
    // buffer is cut to what was read. An empty file still counts as success.
    const int read = length > 0 ? file.Read(text.data(), length) : 0;
    text.resize(read > 0 ? size_t(read) : 0);
    return true;
}

// A text attribute of element converted to the code page into size bytes. It is taken only when 2 × (n + 1) bytes
// fit (n its UTF-16 length); a missing attribute gives the empty text, a longer one the empty text and the log line.
void ReadAttribute(IXMLParser& element, const char16_t* name, char* out, int size) {
    out[0] = '\0';
    char16_t wide[257];
    if (!element.GetAttribute(name, wide, 256)) return;
    int n = 0;
    while (wide[n] != 0) ++n;
    // A buffer of 100 bytes takes up to 49 characters, one of 60 up to 29 and one of 32 up to 15.
    // The factor of two leaves room for double-byte characters.
    if (2 * (n + 1) > size) {
        char shown[4 * 256 + 1];
        WideCharToChar(wide, shown, sizeof shown);
        SpewLog("WideCharToChar %s", shown);
        return;
    }
    WideCharToChar(wide, out, size);
}

// Compares without regard to ASCII case, so "TGADATA" matches "TgaData". Both texts must end
// together, so a mere prefix does not match, and a null name matches nothing.
bool SameName(const char16_t* a, const char* b) {
    if (a == nullptr) return false;
    for (; *a != 0 && *b != 0; ++a, ++b) {
        const auto lower = [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(*a) != lower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == 0 && *b == 0;
}

// strncpy writes no terminator when the source fills the space, so the last byte is set by hand.
// The size must be at least 1.
void BoundedCopy(char* dst, size_t size, const char* src) {
    if (src == nullptr) src = "";
    std::strncpy(dst, src, size - 1);
    dst[size - 1] = '\0';
}

}  // namespace


// ---- CVeskAbi.

CVeskAbi::CVeskAbi() = default;

CVeskAbi::CVeskAbi(const CVeskAbi& other) : IBaseObj(other) {
    CopyFrom(other);
}

CVeskAbi& CVeskAbi::operator=(const CVeskAbi& other) {
    if (this != &other) {
        // CopyFrom overwrites pointers without freeing them, so this object's own mesh and
        // material must go first.
        End();
        CopyFrom(other);
    }
    return *this;
}

CVeskAbi::~CVeskAbi() {
    End();
}

void CVeskAbi::CopyFrom(const CVeskAbi& other) {
    // A deep copy: the arrays are duplicated (pointers rebased) and the material gets one more reference, so that
    // either object can be released alone. Picture data is never filled by this library and is not shared.
    m_bLoaded = other.m_bLoaded;
    m_Header = other.m_Header;
    // VeskAssemble frees whatever the header points to before filling it. With the other object's
    // pointers left here it would free that object's arrays.
    std::memset(&m_Header, 0, sizeof m_Header);
    if (other.m_Header.pVertices != nullptr) {
        VeskBuild m;
        const s_veskmodelheader& h = other.m_Header;
        m.vertices.assign(h.pVertices, h.pVertices + h.nVertexCount);
        m.baseUV.assign(h.pBaseUV, h.pBaseUV + 2 * h.nVertexCount);
        for (int i = 0; i < h.nTriangleCount; ++i) {
            std::array<int, 3> tri{};
            // Corner pointers lead into the other object's vertex block, so they are turned into
            // indices and VeskAssemble makes new pointers from them.
            for (int k = 0; k < 3; ++k) tri[size_t(k)] = int(h.pTriangles[i].pVertex[k] - h.pVertices);
            m.triangles.push_back(tri);
        }
        m.firstRow = h.nFirstRow;
        for (int r = 0; r < h.nRowCount; ++r) {
            m.rows.emplace_back(h.pRows[r].pSpans, h.pRows[r].pSpans + h.pRows[r].nSpans);
        }
        VeskAssemble(m, m_Header);
        // These fields are set after VeskAssemble because it clears the whole header. The stamps
        // are not carried over; the copy starts with zeroed ones.
        std::memcpy(m_Header.nReserved, h.nReserved, sizeof h.nReserved);
        m_Header.pFrameHolder = h.pFrameHolder;
        m_Header.fUOffset = h.fUOffset;
        m_Header.fVOffset = h.fVOffset;
    }
    m_pVideoData = nullptr;
    m_pPaletteData = nullptr;
    m_pMaskData1 = nullptr;
    m_pMaskData2 = nullptr;
    std::memcpy(m_szAbiName, other.m_szAbiName, sizeof m_szAbiName);
    std::memcpy(m_szTextureName, other.m_szTextureName, sizeof m_szTextureName);
    m_pMaterial = other.m_pMaterial;
    if (m_pMaterial != nullptr) m_pMaterial->AddRef();
    m_fBandStep = other.m_fBandStep;
}

bool CVeskAbi::Init() {
    if (m_bLoaded) {
        release_abi();
    }
    // Set before anything is read, so that a load failing halfway is still released by End.
    m_bLoaded = 1;
    m_pVideoData = nullptr;
    m_pPaletteData = nullptr;
    m_pMaskData1 = nullptr;
    m_pMaskData2 = nullptr;
    std::memset(&m_Header, 0, sizeof m_Header);
    m_fBandStep = 0.0f;
    m_pMaterial = nullptr;
    m_szTextureName[0] = '\0';
    return true;
}

void CVeskAbi::End() {
    if (m_bLoaded) {
        release_abi();
    }
    m_bLoaded = 0;
}

// Returns 1 whether or not the load worked; a caller learns the outcome from the mesh and the
// material.
int CVeskAbi::LDfread_abi(const char* file, const char* pathID, unsigned* size) {
    (void)size;
    Init();
    // This name lasts only if the document cannot be used: reading the "Name" attribute below
    // blanks it first, so a missing attribute leaves it empty.
    set_abiname(file);
    IXMLParser xml;
    if (file == nullptr || !xml.Load(file, pathID) || !xml.IsValid()) {
        return 1;
    }
    // The document may have "AnimData" as its own top element or as a child of it.
    IXMLParser root(SameName(xml.GetName(), "AnimData") ? xml.GetElement() : xml.GetChild(u"AnimData"));
    if (!root.IsValid()) {
        return 1;
    }
    // Must come before the children, because read_vesk builds its file paths from this name.
    ReadAttribute(root, u"Name", m_szAbiName, 100);
    const int children = root.GetChildCount();
    for (int i = 0; i < children; ++i) {
        IXMLParser child(root.GetChild(i));
        if (SameName(child.GetName(), "TgaData")) {
            read_tga(child, pathID);
        } else if (SameName(child.GetName(), "MeshData")) {
            read_vesk(child, pathID);
        }
    }
    return 1;
}

int CVeskAbi::read_tga(IXMLParser& element, const char* pathID) {
    (void)pathID;
    if (element.GetChildCount() != 1) {
        return 0;
    }
    IXMLParser child(element.GetChild(0));
    ReadAttribute(child, u"Name", m_szTextureName, 100);
    // A second "TgaData" replaces the first material and its reference.
    if (m_pMaterial != nullptr) {
        m_pMaterial->ReleaseRef();
        m_pMaterial = nullptr;
    }
    IMaterialSystem* materials = StudioMaterials();
    if (materials != nullptr && m_szTextureName[0] != '\0') {
        bool found = false;
        IMaterial* material = materials->FindMaterial(m_szTextureName, &found, false);
        // The returned pointer alone is not enough; the material is kept, with a reference, only
        // when it was also reported as found.
        if (found && material != nullptr) {
            m_pMaterial = material;
            m_pMaterial->AddRef();
        }
    }
    return 1;
}

int CVeskAbi::read_vesk(IXMLParser& element, const char* pathID) {
    (void)pathID;
    const int children = element.GetChildCount();
    for (int i = 0; i < children; ++i) {
        IXMLParser child(element.GetChild(i));
        char name[32], raw[60];
        ReadAttribute(child, u"Name", name, sizeof name);
        ReadAttribute(child, u"RawData", raw, sizeof raw);
        char ladder[sizeof m_szAbiName + sizeof name + 1];
        // Model "boat" with child "water" gives "boat/water".
        std::snprintf(ladder, sizeof ladder, "%s/%s", m_szAbiName, name);
        // An existing ladder is used without comparing it to the raw file, so after a change to
        // the raw mesh the old ladder has to be removed for the change to show.
        if (!IsExistVeskFile(ladder)) {
            CreateVesk(raw, ladder);
        }
        float bandStep = 0.0f;
        child.GetAttribute(u"BandStep", bandStep);
        m_fBandStep = bandStep;

        // Every child replaces the mesh of the one before.
        FreeMesh();
        std::vector<char> text;
        if (!ReadText(ladder, "rt", text)) {
            // A failure of CreateVesk also ends up here, since there is then no ladder to open.
            // The model is left without a mesh and later children are not read.
            return 0;
        }
        if (!VeskReadLadder(text.data(), unsigned(text.size()), m_Header)) {
            return 0;
        }
        for (int k = 0; k < m_Header.nVertexCount; ++k) {
            VeskVertex& v = m_Header.pVertices[k];
            // The step is in degrees per update: a BandStep of 10 gives 3, so a full ripple takes
            // 120 updates.
            v.fStepX = v.fStepY = m_fBandStep * 0.3f;
            // The ladder stores no phases, so each load draws new ones, in whole degrees from 0 to
            // 359; the vertices therefore do not move in step.
            v.fPhaseX = float(std::rand() % 360);
            v.fPhaseY = float(std::rand() % 360);
            v.fReserved[0] = v.fReserved[1] = 0.0f;
        }
    }
    return 1;
}

int CVeskAbi::IsExistVeskFile(const char* name) {
    CFileStdio file;
    return file.Open(name, "rb", kPathID) ? 1 : 0;
}

int CVeskAbi::CreateVesk(const char* rawName, const char* ladderName) {
    char path[sizeof m_szAbiName + 64];
    std::snprintf(path, sizeof path, "%s/%s", m_szAbiName, rawName != nullptr ? rawName : "");
    std::vector<char> text;
    if (!ReadText(path, "rt", text)) {
        return 0;
    }
    VeskBuild build;
    if (!VeskParseRaw(text.data(), unsigned(text.size()), build)) {
        return 0;
    }
    // CreateLinedata and write_vesk_ladder both work on m_Header, so it is lent to them. It must
    // be zeroed after this plain copy, or VeskAssemble would free the arrays that the copy still
    // points to.
    const s_veskmodelheader kept = m_Header;  // the model's own mesh stays untouched
    std::memset(&m_Header, 0, sizeof m_Header);
    m_pBuild = &build;
    CreateLinedata();
    // The build is a local variable, so the pointer must not outlive this call.
    m_pBuild = nullptr;
    // VeskAssemble allocates at least one byte even for an empty mesh, so a null pointer here
    // means that the rasterising gave up.
    const int written = m_Header.pVertices != nullptr ? write_vesk_ladder(ladderName) : 0;
    // Frees the temporary mesh while m_Header still holds it; restoring first would lose it.
    VeskFreeMesh(m_Header);
    m_Header = kept;
    return written;
}

// Gives the number of spans made, 0 without a build in progress, or -1 when there are too many.
int CVeskAbi::draw_vesk_triangle_create(int width, int height, int minX, int minY) {
    (void)width;
    (void)minX;
    return m_pBuild != nullptr ? VeskRasterise(*m_pBuild, height, minY) : 0;
}

void CVeskAbi::CreateLinedata() {
    if (m_pBuild == nullptr) return;
    VeskBuild& m = *m_pBuild;
    if (draw_vesk_triangle_create(m.maxX - m.minX, m.maxY - m.minY, m.minX, m.minY) < 0) {
        VeskFreeMesh(m_Header);  // too many spans: no mesh, so no ladder is written
        return;
    }
    // The order matters: VeskFinishRows sorts and shifts the rows just rasterised, and
    // VeskAssemble takes the column limits from the sorted rows.
    VeskFinishRows(m);
    VeskAssemble(m, m_Header);
}

int CVeskAbi::write_vesk_ladder(const char* name) {
    CFileStdio file;
    if (!file.Open(name, "wt", kPathID)) {
        return 0;
    }
    const s_veskmodelheader& h = m_Header;
    int spans = 0;
    // The total goes into the first line, where VeskParseLadder uses it to limit what the rows may
    // claim.
    for (int r = 0; r < h.nRowCount; ++r) spans += h.pRows[r].nSpans;
    file.PrintF("%d,%d,%d,%d,%d;\n", h.nVertexCount, h.nTriangleCount, h.nFirstRow, h.nRowCount, spans);
    for (int i = 0; i < h.nVertexCount; ++i) {
        const VeskVertex& v = h.pVertices[i];
        // Texture coordinates are stored as fractions of 256 texels, so 128 is written as 0.5; the
        // parser multiplies them back.
        file.PrintF("%d;%f,%f;%f,%f;%f,%f;\n", i, double(v.fX), double(v.fY), double(v.fU / 256.0f),
                    double(v.fV / 256.0f), double(h.pBaseUV[2 * i] / 256.0f), double(h.pBaseUV[2 * i + 1] / 256.0f));
    }
    for (int i = 0; i < h.nTriangleCount; ++i) {
        const VeskTriangle& t = h.pTriangles[i];
        // The corners are written first, third, second, and VeskParseLadder undoes this: a
        // triangle (4, 7, 9) is stored as "3;4,9,7;".
        file.PrintF("%d;%d,%d,%d;\n", 3, int(t.pVertex[0] - h.pVertices), int(t.pVertex[2] - h.pVertices),
                    int(t.pVertex[1] - h.pVertices));
    }
    for (int r = 0; r < h.nRowCount; ++r) {
        // The row number counts from 0 within the mesh, not from the screen; the first screen row
        // is in the opening line. A row without spans still gets its line. A span "10,14,3;" means
        // columns 10 to 14, both included, of triangle 3.
        file.PrintF("%d,%d;", r, h.pRows[r].nSpans);
        for (int k = 0; k < h.pRows[r].nSpans; ++k) {
            const VeskSpan& s = h.pRows[r].pSpans[k];
            file.PrintF("%d,%d,%d;", s.nFirstX, s.nLastX, s.nTriangle);
        }
        file.PrintF("\n");
    }
    return 1;
}

void CVeskAbi::set_abiname(const char* name) {
    BoundedCopy(m_szAbiName, sizeof m_szAbiName, name);
}

void CVeskAbi::FreeMesh() {
    VeskFreeMesh(m_Header);
}

// The material reference is given back here together with the mesh, not in Release_tga, which
// handles only the picture and palette arrays.
void CVeskAbi::Release_vesk() {
    FreeMesh();
    m_szTextureName[0] = '\0';
    if (m_pMaterial != nullptr) {
        m_pMaterial->ReleaseRef();
        m_pMaterial = nullptr;
    }
}

void CVeskAbi::Release_tga() {
    delete[] m_pVideoData;
    m_pVideoData = nullptr;
    delete[] m_pPaletteData;
    m_pPaletteData = nullptr;
}

void CVeskAbi::Release_ma3() {
    delete[] m_pMaskData1;
    m_pMaskData1 = nullptr;
    delete[] m_pMaskData2;
    m_pMaskData2 = nullptr;
}

// Each step clears the pointers it frees, so calling this twice does no harm.
void CVeskAbi::release_abi() {
    Release_vesk();
    Release_tga();
    Release_ma3();
}
