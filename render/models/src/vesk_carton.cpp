/*
 * Animates and draws a mesh of screen-space triangles whose texture coordinates ripple and flow.
 * BuildAbiData takes a reference to the model and GetAbiData fetches its pointer, which
 * init_drawmodel needs before it copies the header and sizes the draw buffers. Each Vesk_Logic
 * call then updates the triangles on rows in view, marks them with the frame number and advances
 * that number; the draw calls pick out the triangles marked in the frame before. The header is
 * copied by value but its arrays remain the model's, so phases and stamps are shared with whatever
 * else uses that model.
 */
#include "models/vesk_carton.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/irect.h"
#include "engine/resourcemgr.h"
#include "library_load.h"
#include "models/istudioengine.h"

DEFINE_CLASS_RECORD(CVesk_Carton, IBaseObj);

static_assert(sizeof(Vector) == 3 * sizeof(float), "the draw buffers hand Vectors out as plain floats");

namespace {

IStuidoEngine* g_TestEngine = nullptr;

IStuidoEngine* Engine() {
    return g_TestEngine != nullptr ? g_TestEngine : StudioEngine();
}

int VeskType() {
    return MirrolanResTypes().vesk;
}

// The cosine of a phase in degrees, taken of the phase rounded toward zero to a multiple of 180/2^31 degree (in 64
// bits: a phase up to 360 degrees needs 33).
float RippleCos(float degrees) {
    constexpr double kUnitsPerDegree = 2147483648.0 / 180.0;
    constexpr double kRadiansPerUnit = 3.14159265358979323846 / 2147483648.0;
    const auto units = static_cast<int64_t>(double(degrees) * kUnitsPerDegree);
    return float(std::cos(double(units) * kRadiansPerUnit));
}

// A phase moved by step, kept in [0, 360) so that it never grows without bound (its cosine is the same).
float AdvancePhase(float phase, float step) {
    // fmod keeps the sign of its argument, hence the correction: 350 + 15 gives 5, while 10 - 15
    // gives -5 and then 355.
    float next = std::fmod(phase + step, 360.0f);
    if (next < 0.0f) {
        next += 360.0f;
    }
    // A tiny negative remainder plus 360 can round to exactly 360, which would break the half-open
    // range; it becomes 0, as does a NaN.
    return next < 360.0f ? next : 0.0f;
}

}  // namespace

// A null engine brings back the one from StudioEngine.
void CVesk_Carton::SetStudioEngineForTesting(IStuidoEngine* engine) {
    g_TestEngine = engine;
}

CVesk_Carton::CVesk_Carton() = default;

CVesk_Carton::CVesk_Carton(const CVesk_Carton& other) : IBaseObj(other) {
    CopyFrom(other);
}

CVesk_Carton& CVesk_Carton::operator=(const CVesk_Carton& other) {
    if (this != &other) {
        // The release must come first, because CopyFrom overwrites the name and manager it needs.
        ReleaseAbiData();
        CopyFrom(other);
    }
    return *this;
}

CVesk_Carton::~CVesk_Carton() {
    End();
}

void CVesk_Carton::CopyFrom(const CVesk_Carton& other) {
    m_pAbi = other.m_pAbi;
    m_State = other.m_State;
    m_Header = other.m_Header;
    // The copied pointer would still refer to the other object's state, and dangle once that
    // object is gone.
    m_Header.pFrameHolder = &m_State;
    m_bInit = other.m_bInit;
    m_pResMgr = other.m_pResMgr;
    std::memcpy(m_szAbiName, other.m_szAbiName, sizeof m_szAbiName);
    m_fFlowSpeed = other.m_fFlowSpeed;
    m_Positions = other.m_Positions;
    m_UVs = other.m_UVs;
    // The copy holds a reference of its own, so that each releases exactly one.
    m_bHoldsRef = other.m_bHoldsRef && m_pResMgr != nullptr && m_pResMgr->BuildData(m_szAbiName, VeskType());
}

int CVesk_Carton::Init() {
    End();
    m_pResMgr = nullptr;
    m_fFlowSpeed = 0.0f;
    m_Positions = {};
    m_UVs = {};
    m_bInit = true;
    return 1;
}

void CVesk_Carton::End() {
    if (m_bInit) {
        m_Positions = {};
        m_UVs = {};
    }
    m_State = VeskDrawState{};
    m_bInit = false;
}

int CVesk_Carton::BuildAbiData(const char* name, CResourceMgr* mgr) {
    // The old reference is given back while m_pResMgr and m_szAbiName still describe it; the lines
    // below replace both.
    if (m_bHoldsRef) {
        ReleaseAbiData();
    }
    m_pResMgr = mgr;
    m_szAbiName[0] = '\0';
    // A longer name is refused rather than cut into another model's name.
    if (mgr == nullptr || name == nullptr || std::strlen(name) >= sizeof m_szAbiName) {
        return 0;
    }
    std::memcpy(m_szAbiName, name, std::strlen(name) + 1);
    m_bHoldsRef = mgr->BuildData(m_szAbiName, VeskType());
    return m_bHoldsRef ? 1 : 0;
}

// Returns 1 even when there is no model, so m_pAbi is what tells success.
int CVesk_Carton::GetAbiData() {
    m_pAbi = m_pResMgr != nullptr ? static_cast<CVeskAbi*>(m_pResMgr->GetData(m_szAbiName, VeskType())) : nullptr;
    return 1;
}

// Clearing the flag makes a repeated call harmless: a reference is given back once.
int CVesk_Carton::ReleaseAbiData() {
    if (m_pResMgr != nullptr) {
        if (m_bHoldsRef) {
            m_pResMgr->ReleaseData(m_szAbiName, 0);
        }
        m_bHoldsRef = false;
        m_pAbi = nullptr;
    }
    return 1;
}

// Copying the model's header overwrites the offsets and the frame holder, which is why the offsets
// come in as arguments and are set after the copy.
void CVesk_Carton::TakeHeader(float uOffset, float vOffset) {
    if (m_pAbi != nullptr) {
        m_Header = *m_pAbi->GetVeskModelHeaderCreate();
        m_Header.pPictureData[0] = m_pAbi->GetVeskVideoData();
        m_Header.pPictureData[1] = m_pAbi->GetVeskPaletteData();
    } else {
        // Without a model nothing is updated or drawn: no mesh is left in the copy.
        m_Header = s_veskmodelheader{};
    }
    m_Header.nReserved[0] = m_Header.nReserved[1] = 0;
    m_Header.pFrameHolder = &m_State;
    m_Header.fUOffset = uOffset;
    m_Header.fVOffset = vOffset;
}

void CVesk_Carton::init_drawmodel(float flowSpeed) {
    m_fFlowSpeed = flowSpeed;
    // A freshly assembled mesh has stamps of 0, so starting at 1 keeps the first update from
    // taking its triangles for already done.
    m_State.nFrame = 1;
    TakeHeader(0.0f, 0.0f);
    // Three corners per triangle, so 10 triangles give 30 entries in each buffer; a negative count
    // is treated as none.
    const size_t corners = size_t(std::max(m_Header.nTriangleCount, 0)) * 3;
    m_Positions.assign(corners, Vector(0, 0, 0));
    m_UVs.assign(corners, Vector(0, 0, 0));
}

void CVesk_Carton::Vesk_Logic(int x, int y, IRect* view) {
    // Both offsets are read before TakeHeader replaces the header that holds them. Only U flows;
    // at a speed of 0.5 it moves half a texel per call.
    const float u = m_Header.fUOffset + m_fFlowSpeed;
    const float v = m_Header.fVOffset;
    GetAbiData();
    TakeHeader(u, v);
    if (view != nullptr && x <= m_Header.nMaxX && y <= m_Header.nFirstRow + m_Header.nRowCount) {
        UpdateRect(x, y, std::min<int>(m_Header.nMaxX, view->GetW()), std::min(m_Header.nRowCount, view->GetH()));
    }
    // Advances even when nothing was in view, so stamps from older frames no longer match and
    // those triangles are not drawn. An update in frame 7 leaves stamps of 7 and the counter at 8.
    ++m_State.nFrame;
}

void CVesk_Carton::UpdateRect(int x, int y, int w, int h) {
    const s_veskmodelheader& hd = m_Header;
    const int left = x, top = y, right = x + w, bottom = y + h;
    const int endRow = hd.nFirstRow + hd.nRowCount;
    // The rectangle is half-open, while nMaxX is the last covered column, hence >= on one side and
    // < on the other.
    if (hd.pVertices == nullptr || hd.nVertexCount <= 0 || hd.pRows == nullptr || top >= endRow ||
        hd.nFirstRow >= bottom || hd.nMinX >= right || hd.nMaxX < left) {
        return;
    }
    const int frame = m_State.nFrame;
    for (int r = std::max(hd.nFirstRow, top); r < std::min(endRow, bottom); ++r) {
        const VeskRow& row = hd.pRows[r - hd.nFirstRow];
        // Spans are ordered by first column, so the first one gives the left end of the row. A row
        // that overlaps the rectangle has its spans handled in full, including those outside it.
        if (row.nSpans <= 0 || row.pSpans[0].nFirstX >= right || row.pSpans[row.nSpans - 1].nLastX < left) {
            continue;
        }
        for (int s = 0; s < row.nSpans; ++s) {
            const int t = row.pSpans[s].nTriangle;
            // A triangle has a span in each row it crosses; the stamp lets it through once per
            // frame.
            if (hd.pTriangleStamps[t] == frame) {
                continue;
            }
            hd.pTriangleStamps[t] = frame;
            for (VeskVertex* corner : hd.pTriangles[t].pVertex) {
                const int k = int(corner - hd.pVertices);
                // Neighbouring triangles share vertices. Without this second stamp a shared vertex
                // would advance its phase several times in one frame and ripple faster than the
                // rest.
                if (hd.pVertexStamps[k] != frame) {
                    hd.pVertexStamps[k] = frame;
                    UpdateVertex(k);
                }
            }
        }
    }
}

// Works in texels. With a U phase of 60, a step of 3, a base of 100 and an offset of 2, U becomes
// 5 × 0.5 + 100 + 2 = 104.5 and the next phase is 63.
void CVesk_Carton::UpdateVertex(int k) {
    VeskVertex& vx = m_Header.pVertices[k];
    vx.fU = 5.0f * RippleCos(vx.fPhaseX) + m_Header.pBaseUV[2 * k] + m_Header.fUOffset;
    vx.fV = 6.0f * RippleCos(vx.fPhaseY) + m_Header.pBaseUV[2 * k + 1] + m_Header.fVOffset;
    vx.fPhaseX = AdvancePhase(vx.fPhaseX, vx.fStepX);
    vx.fPhaseY = AdvancePhase(vx.fPhaseY, vx.fStepY);
}

// Packs the triangles to draw at the front of the two buffers and returns how many there are;
// entries beyond that are left from earlier calls.
int CVesk_Carton::CollectTriangles() {
    const s_veskmodelheader& hd = m_Header;
    if (hd.nTriangleCount <= 0 || hd.pTriangles == nullptr || hd.pTriangleStamps == nullptr) {
        return 0;
    }
    // A model read again with more triangles than at init_drawmodel: the buffers follow it.
    const size_t corners = size_t(hd.nTriangleCount) * 3;
    if (m_Positions.size() < corners) {
        m_Positions.resize(corners, Vector(0, 0, 0));
        m_UVs.resize(corners, Vector(0, 0, 0));
    }
    const IRect* drawRect = Engine()->GetDrawRect();
    const float dx = drawRect != nullptr ? float(drawRect->GetX()) : 0.0f;
    const float dy = drawRect != nullptr ? float(drawRect->GetY()) : 0.0f;
    int count = 0;
    for (int t = 0; t < hd.nTriangleCount; ++t) {
        // Vesk_Logic has already advanced the counter, so the latest update is one behind it.
        if (hd.pTriangleStamps[t] + 1 != m_State.nFrame) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const VeskVertex& vx = *hd.pTriangles[t].pVertex[c];
            // Positions become relative to the draw rectangle: x 500 with a rectangle starting at
            // 400 gives 100.
            m_Positions[size_t(count) * 3 + size_t(c)] = Vector(vx.fX - dx, vx.fY - dy, 0.0f);
            m_UVs[size_t(count) * 3 + size_t(c)] = Vector(vx.fU / 256.0f, vx.fV / 256.0f, 0.0f);
        }
        ++count;
    }
    return count;
}

void CVesk_Carton::draw_vesk_triangle() {
    const int count = CollectTriangles();
    if (count > 0) {
        // The count is of triangles, not corners. With a count above zero the buffers hold at
        // least three entries, so taking element 0 is valid.
        Engine()->DrawTexturedTriangles2D(&m_Positions[0].x, &m_UVs[0].x, count,
                                          m_pAbi != nullptr ? m_pAbi->GetMaterial() : nullptr);
    }
}

// Uses the same selection as draw_vesk_triangle but makes one engine call per triangle, without
// UVs or material.
void CVesk_Carton::draw_vesk_sector(int, int, IImageDataBuffer*) {
    const int count = CollectTriangles();
    for (int t = 0; t < count; ++t) {
        const Vector* corners = &m_Positions[size_t(t) * 3];
        Engine()->DrawTriangle2D(&corners[0].x, &corners[1].x, &corners[2].x, 0, 0, 255);
    }
}
