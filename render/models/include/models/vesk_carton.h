// CVesk_Carton: one placed instance of a vesk model (models/veskabi.h). It holds a reference on the model through the
// game's resource manager, ripples the texture coordinates of the triangles inside the visible rectangle once per game
// tick (Vesk_Logic) and draws those triangles through the studio engine (draw_vesk_triangle), or outlines them for
// debugging (draw_vesk_sector).
//
// Lifecycle: Init → BuildAbiData (a reference on the model) → GetAbiData → init_drawmodel → per tick Vesk_Logic, per
// frame draw_vesk_triangle → ReleaseAbiData → End. The model's vertices are shared: two instances of one model animated
// in the same tick both advance them. Each instance keeps its own frame counter and texture scroll.
//
// A copy has its own draw buffers and frame counter and takes its own reference on the model. Vesk_Logic and the
// drawing allocate nothing once the draw buffers are made. Not thread-safe (game thread).
#pragma once

#include <vector>

#include "engine/baseobj.h"
#include "mathlib/vector.h"
#include "models/mirrolan_api.h"
#include "models/veskabi.h"

class CResourceMgr;
class IRect;
class IImageDataBuffer;
class IStuidoEngine;

// The drawing state of an instance: only the frame counter is in use.
struct VeskDrawState {
    int nFrame = 0;
};

class MIRROLAN_API CVesk_Carton : public IBaseObj {
    DECLARE_CLASS_RECORD(CVesk_Carton)

public:
    CVesk_Carton();
    CVesk_Carton(const CVesk_Carton& other);
    CVesk_Carton& operator=(const CVesk_Carton& other);
    ~CVesk_Carton() override;  // End

    // End; no manager, flow speed 0, no draw buffers; initialised. 1.
    int Init();
    // When initialised: the draw buffers are released and the drawing state cleared; not initialised.
    void End();
    // Keeps mgr and name and asks mgr for one reference on the model (the unit made on first use): the manager's
    // result. A name of 100 bytes or more is refused (0, no name kept).
    int BuildAbiData(const char* name, CResourceMgr* mgr);
    // The model from the manager (loaded when needed, its use stamped). 1.
    int GetAbiData();
    // Gives the reference back (when one is held) and forgets the model. 1.
    int ReleaseAbiData();
    // Flow speed, frame 1, the model's header copied, draw buffers for every triangle of the model.
    void init_drawmodel(float flowSpeed);
    // One animation tick: the scroll moves by the flow speed, the model's header is copied again, the triangles in the
    // rectangle at (x, y) as wide as the smaller of nMaxX and the view's width and as high as the smaller of nRowCount
    // and the view's height ripple (each shared vertex once per tick); the frame counter grows by one.
    void Vesk_Logic(int x, int y, IRect* view);
    // Draws the triangles of the last tick with the model's material, relative to the studio engine's draw rect.
    void draw_vesk_triangle();
    // Outlines the same triangles in blue. The arguments are not used.
    void draw_vesk_sector(int, int, IImageDataBuffer*);

    CVeskAbi* GetAbi() const { return m_pAbi; }
    const s_veskmodelheader& GetHeader() const { return m_Header; }
    int GetFrame() const { return m_State.nFrame; }
    float GetFlowSpeed() const { return m_fFlowSpeed; }
    const char* GetAbiName() const { return m_szAbiName; }

    // The studio engine the drawing goes through (nullptr: the library's own). For tests.
    static void SetStudioEngineForTesting(IStuidoEngine* engine);

private:
    void CopyFrom(const CVesk_Carton& other);
    // Copies the model's header (with this instance's frame holder, scroll and the model's picture pointers), or
    // clears the mesh part of the copy when there is no model.
    void TakeHeader(float uOffset, float vOffset);
    void UpdateRect(int x, int y, int w, int h);
    void UpdateVertex(int k);
    // Fills the draw buffers with the triangles the last tick updated; their number.
    int CollectTriangles();

    CVeskAbi* m_pAbi = nullptr;  // not owned
    VeskDrawState m_State;
    s_veskmodelheader m_Header{};
    bool m_bInit = false;
    CResourceMgr* m_pResMgr = nullptr;  // not owned
    char m_szAbiName[100] = {};
    float m_fFlowSpeed = 0.0f;
    std::vector<Vector> m_Positions;  // three per triangle
    std::vector<Vector> m_UVs;
    bool m_bHoldsRef = false;  // BuildAbiData's reference is held
};
