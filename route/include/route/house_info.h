// CHouse_info: the walk map of one scene ("house"): convex floor sectors with their lines and vertices, a grid of
// 32 × 32 cells listing the sectors that touch each cell, up to 40 big-sector lines for long routes, the view data
// that turns screen points into map points, and one embedded route object.
//
// Use: construct, Init, set the file names (and m_bConvert), create_data, then query. Everything in the map is owned
// by the map; pointers between its records point into its own arrays. A copy duplicates the arrays (each object
// releases its own). Not thread-safe; conversions, loads and route searches use library-wide scratch storage, so only
// one of them runs at a time in the process.
//
// Sentinels: -1 for "no sector, line or vertex", (-1000, -1000) for "no valid position" or "no cell".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ipoint.h"
#include "engine/irect.h"
#include "mathlib/vector.h"
#include "mathlib/vmatrix.h"
#include "route/sector.h"
#include "route/sprite_route.h"
#include "route/spritepos.h"
#include "route/wendrake_api.h"

class CCamera;  // the renderer's camera, only stored and passed on

// One 32 × 32 cell of the grid.
struct sectgroup_t {
    uint16_t nCount;         // sectors touching the cell (at most 29 in a converted map)
    sector_s** ppSectors;    // those sectors, highest floor (fC) first, equal heights in their order
    CSpritePos ValidPos;     // a standing position inside the cell, or an empty position
    int nOccupant;           // id of the sprite that holds the cell, -1 when free
    uint8_t bPosUsable;      // 1: ValidPos decides passability on its own; 0: its sector's flags are consulted
};

// One big-sector line: vertical x = fX (fY = 0) or horizontal y = fY (fX = 0, stored as -0.0f).
struct BigSectorLineInfo_t {
    float fX, fY;
    Vector vPoints[1000];       // sample points on the line that lie in a sector (z = 1)
    sector_s* pSectors[1000];   // the sector of each sample
    int nCount;                 // samples in use
};

// A rectangle of two corners.
class SRect {
public:
    IPoint ptMin, ptMax;

    SRect() = default;
    SRect(int minX, int minY, int maxX, int maxY) : ptMin(minX, minY), ptMax(maxX, maxY) {}
    SRect(const SRect&) = default;
    SRect& operator=(const SRect&) = default;
    virtual ~SRect();

    // This becomes the overlap of a and b; false (this unchanged) when they do not overlap.
    bool Intersect(const SRect& a, const SRect& b);
    // True when the point lies strictly inside.
    bool IsPointInside(const IPoint& point) const;
};

class WENDRAKE_API CHouse_info {
public:
    int m_nCellCols, m_nCellRows;
    Vector m_vMapOrigin;            // lower corner: the smallest vertex x and y, z 0
    int m_nGridCols, m_nGridRows;   // copies of the grid size used by the cell conversions
    int m_nPickStamp;
    int m_nVertexCount, m_nLineCount, m_nSectorCount;
    float m_fHouseAngle, m_fHouse2DAngle;
    VMatrix m_ViewMatrix;
    sectgroup_t** m_ppCellIndex;    // row-major pointers to the cells
    IPoint m_ptViewPos;
    char m_szSourceFile[100];       // the sector source file (text), under "RES_PATH"
    int m_bConvert;                 // non-zero: create_data converts the source file first
    char m_szSectorFile[200];       // the binary sector file, under "RES_PATH"
    Vector* m_pVertices;
    line_s* m_pLines;
    sector_s* m_pSectors;
    sectgroup_t* m_pCells;          // rows × columns, row-major
    CSpritePos m_SpritePos;
    CSprite_route m_Route;
    bool m_bInit;
    IRect* m_pViewPort;             // not owned
    CCamera* m_pCamera;             // not owned
    int m_bReal3DMode;
    float m_fViewScale;
    SRect* m_pCellRects;            // one per cell, only while the grid is built or read
    sector_s** m_ppCellSectorPool;  // the cell lists of a loaded map
    BigSectorLineInfo_t m_BigSectorLines[40];
    int m_nBigSectorLineCount, m_nBigSectorWidth, m_nBigSectorHeight, m_nBigSamplesX, m_nBigSamplesY;
    int m_bSeparateCellLists;       // the cells' lists are separate blocks (a grid built here), not the pool

    // --- lifecycle and element access --------------------------------------------------------------------------
    CHouse_info();
    CHouse_info(const CHouse_info& other);             // duplicates the arrays
    CHouse_info& operator=(const CHouse_info& other);  // releases its own, then duplicates the other's
    ~CHouse_info();

    // Empties the map (releasing a loaded one first) and marks it initialised; the argument is not used. True.
    bool Init(const char* name);
    // Releases the data and big-sector lines; not initialised afterwards.
    void End();
    void release_data();    // free_sectordata and ReleaseBigSector
    void release_sec();     // free_sectordata
    // Releases vertices, lines, sectors, cells, cell index and cell pool; a second call does nothing.
    void free_sectordata();
    // Releases the separate list of every cell of a grid built here; a loaded map's lists are left alone.
    void free_createsectorgroup();
    // Zeroes the 40 big-sector lines and their count.
    void ReleaseBigSector();

    // Element i, or nullptr out of range. GetSectorp logs "Error sectorindex=%d of scene" for bad i other than -1.
    sector_s* GetSectorp(int i);
    line_s* GetLineP(int i);
    Vector* GetVertexP(int i);
    // The cell (col, row), nullptr outside the grid.
    sectgroup_t* GetSectorGroupP(int col, int row);
    // The index of an element (a pointer to its start), -1 for nullptr or any other pointer.
    int GetSectorIndexFromPointer(sector_s* sector);
    int GetLineIndexFromPointer(line_s* line);
    int GetVertexIndexFromPointer(Vector* vertex);
    // nFlags of sector i, -1 for a bad index (logged as GetSectorp does).
    int GetSectorFlag(int i);
    void SetSectorFlag(int i, int flags);
    void ModifySectorFlag(int i, int bits, bool on);

    // --- sector files -------------------------------------------------------------------------------------------
    // Converts the source file first when m_bConvert is set (its result is not looked at), then loads the binary file.
    void create_data();
    // Writes the built map to m_szSectorFile and releases the cell rectangles. False when the file cannot be opened
    // or not every byte is written.
    bool WriteRawSectorFile();
    // Loads m_szSectorFile: 1 on success; 0 when it cannot be opened or is damaged (one line to the library log),
    // with the map unchanged.
    int ReadRawSectorFile();
    // ReadRawSectorFile on bytes in memory (the file's content): true when they load, false (logged, map unchanged)
    // when they are refused. Internal to the library (not exported).
    PLAT_HIDDEN bool LoadSectorBytes(const unsigned char* data, size_t size);
    // The bytes WriteRawSectorFile writes for the map as it stands. Internal to the library (not exported).
    PLAT_HIDDEN std::string SectorFileBytes();

    // --- map conversion --------------------------------------------------------------------------------------------
    // Converts the source file (m_szSourceFile) into the binary file (m_szSectorFile): reads and checks the text,
    // merges vertices, builds and checks the sectors, pairs shared lines, builds the grid and writes the file. True
    // when the file was written; false (nothing written) for a missing or malformed source, a failed check (the
    // sectors concerned keep their mark until the next Init, End or release_data) or a failed write. One conversion
    // at a time in the process (library-wide records).
    bool transfer_rawsector();
    // The steps of the conversion, in their order; each works on the raw records of the running conversion and the
    // map being built. The checks return the number of sectors they marked.
    void Create_GameSector();
    // Orients a sector's lines into a closed forward chain (ordering them when they are listed out of order); false
    // when they do not form one closed loop.
    bool ensure_first_end(int sector);
    int ensure_first_end();  // every sector; returns the number that do not form a loop
    int check_wallerror();
    int check_errrorsector();
    int check_convax();
    void EnsureCounterClock();
    int create_height();
    bool CreateInclineHeight(int sector);
    void create_shareline();
    int check_island();

    // --- cell grid build ---------------------------------------------------------------------------------------
    // Bounding boxes, grid size and origin, the cells and their sector lists, then BuildSectorGroupPP. A cell touched
    // by a 30th sector ends the process ("create_sectorgroup Error !!!").
    void create_sectorgroup();
    // Builds the cell index and sorts every cell's list, highest floor first.
    void BuildSectorGroupPP();
    // Fills ValidPos and bPosUsable of every cell.
    void CreateValidPosofAllCells();
    // A standing position inside the cell, or an empty position.
    CSpritePos CreateValidPosofCell(IPoint& cell);
    // The point on the sector's floor; empty when the sector is null or does not contain the point.
    CSpritePos GetSpritePosFromVector2PosAndSectorp(Vector& point, sector_s* sector);

    // --- cell and position queries -----------------------------------------------------------------------------
    int Get_Xi_SectorGroup(float x);
    int Get_Yi_SectorGroup(float y);
    float Get_Xf_SectorGroup(int c);
    float Get_Yf_SectorGroup(int r);
    IPoint GetCellPos(Vector& v);
    Vector GetVector2PosFromCellPos(IPoint& cell);
    Vector GetCenterOfCell(IPoint& cell);
    Vector GetCenterOfCell(IPoint& cell, sector_s* sector);
    int IsValidCellPos(IPoint& cell);
    sectgroup_t* GetSectorGroupFromCellPos(IPoint& cell);
    int IsTransitCellPos(IPoint& cell);
    int IsFreeCellPos(IPoint& cell);
    int IsCellPosCanCross(int ability, IPoint& cell);
    int IsTransitFreeCellPos(int ability, IPoint& cell);
    int IsSpritePosCanCross(int ability, CSpritePos& pos);
    int GetCellMapObjID(IPoint& cell);
    int SetSpriteCellPos(IPoint& cell, int id, int ability, CSpritePos& out);
    void ClearSpriteCellPos(IPoint& cell);
    int GetSectorpFromVect3(Vector& v, sector_s*& out);
    bool IsCellPosContainSectorp(IPoint& cell, sector_s* sector);
    int IsSectorContainSpritePos(CSpritePos& pos);
    int SetSectorContainSpritePos(CSpritePos& pos);
    CSpritePos GetSpritePosFromVector2Pos(Vector& v);
    int GetValidCellPos(int ability, IPoint& centre, IPoint& out, int rings);
    int GetEscapeLapValidCellPos(int ability, IPoint& centre, IPoint& out);
    int GetValidMaxCellPos(int ability, IPoint& centre, IPoint& out, int rings, int side);
    int GetValid4DirCellPos(int ability, IPoint& p, IPoint& out, CELLDIR dir);
    int GetEscapeValidCellPos(int ability, IPoint& from, IPoint& to, IPoint& out);
    int GetValidSpritePos(int ability, CSpritePos& pos, CSpritePos& out, float radius);
    int GetValidMaxSpritePos(int ability, CSpritePos& pos, CSpritePos& out, float radius, int side);
    int GetEscapeLapValidSpritePos(int ability, CSpritePos& pos, CSpritePos& out);
    int GetEscapeValidSpritePos(int ability, CSpritePos& from, CSpritePos& to, CSpritePos& out);
    int CheckAndSetTransitSpritePos(int ability, CSpritePos& pos);

    // --- view and screen picking ------------------------------------------------------------------------------------
    // a > 6.0 becomes 0.1, a < 0 becomes 6.0; both house angles take it.
    void init_houseangle(float a);
    // The house angle plus d, wrapped the same way (the 2-D angle stays).
    void change_houseangle(float d);
    float get_houseangle();
    float get_house2Dangle();
    IRect* GetHouseViewPort();
    float GetViewScale();
    VMatrix& GetViewMatrix();  // the field itself
    void SetReal3DMode(int on);
    // The fixed 2-D view: origin (3953.82, 2974.2, 0), angles (0, 0, 125) degrees, m[2][1] negated.
    void Get_viewdata2D();
    // out = rows 0 to 2 of the view matrix applied to (in, 1): a map point to its screen point.
    void GetMapPos(Vector& in, Vector& out);
    // The map point at height h seen at the screen point (x, y); out is unchanged when the view cannot be inverted.
    void Get_backview(Vector& out, float x, float y, float h);
    // The screen point of the map origin, truncated.
    IPoint GetOriginMapPos();
    // Picks the floor under the screen point (x, y) (scaled, plus the view port's corner in 2-D mode) into
    // m_SpritePos; m_ptViewPos keeps the scaled point. The result of GetSpritePosFromMapPos.
    bool MoveView(int x, int y);
    // The floor point and sector under a screen point: through the renderer in real 3-D mode (true for any sector
    // found), else along the 2-D view's ray through the cell grid (true when the floor is walkable; out is filled for
    // any floor hit). False when nothing is hit, the ray strikes the side of a raised block, or the camera is missing.
    bool GetSpritePosFromMapPos(Vector& screen, CSpritePos& out);
    // The cell at which a 2-D ray from outside the grid enters it; false when the ray starts inside or misses.
    bool GetFirstSectorGroup(int& col, int& row, Vector& start, Vector& dir);

    // --- big sectors ------------------------------------------------------------------------------------------------
    BigSectorLineInfo_t* GetBigSectorLines();
    int GetBigSectorLineCount();
    int GetBigSectorWidth();
    int GetBigSectorHeight();
    void SetBigSectorLineCount(int count);
    void SetBigSectorWidth(int width);
    void SetBigSectorHeight(int height);
    // Builds the vertical then the horizontal big-sector lines every w and h units (rounded down to even) with
    // nx and ny samples per band (made odd). Widths or heights below 2 build no lines. At most 40 lines of 1000
    // samples each; samples outside every sector are left out.
    void CreateBigSector(int w, int h, int nx, int ny);
    // The big sector holding v, -1 when none (no lines, or v outside the map's big sectors).
    int GetBigSectorIndex(Vector v);

private:
    SRect* GetSectorGroupPGroupData(int col, int row);
    void CopyFrom(const CHouse_info& other);
    void FreeCellRects();
    bool CellTest(int ability, sectgroup_t* cell);
    bool TryFreeCell(int ability, int64_t c, int64_t r, IPoint& out);
};
