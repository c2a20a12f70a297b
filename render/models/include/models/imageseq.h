// Papers and image sequences: the game's 2-D pictures and animations. A paper is a "bim" bitmap file (a Dunmere
// CBitImage) or a sprite material ("vmt", a C_Sprite), loaded and shared by the paper units of a resource manager.
// CWarpPaper is the light handle the game keeps on one; IMAGEUNIT adds a frame's delay, offset and hot spot;
// CSerialImage is a timed sequence of such frames read from a record stream; CSerialImageGroup a set of sequences read
// from one group file.
//
// Streams (little-endian). Sequence: int32 frame count N, then N frame records back to back. Frame record: int32 record
// size (this field included; the next record starts at this record's start + size, so bytes after the name are
// skipped), 4 bytes not read, int32 delay (ms), offset x, offset y, hot-spot x, hot-spot y, then the paper name,
// NUL-terminated inside the record. Group file: 3 bytes not read, int32 sequence count M, then M sequence streams. A
// stream that runs past its end, a record of 28 bytes or less, a name without its NUL inside the record or a negative
// count is refused whole.
//
// Frames change after the frame's delay plus the sequence's time offset (at least 1 ms) since the last change, measured
// on the 32-bit millisecond clock as an unsigned difference (so across its wrap too).
//
// Every handle (and every copy of one) holds its own reference on its paper unit until Release or destruction.
// Sequences and groups own their frame arrays and are not copied. Rendering thread only; GetWName uses one static
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dunmere/dunmere.h"
#include "engine/baseobj.h"
#include "engine/utlsymbol.h"
#include "models/mirrolan_api.h"

class CResourceMgr;
class IRect;

class MIRROLAN_API CWarpPaper : public IBaseObj {
    DECLARE_CLASS_RECORD(CWarpPaper)

public:
    enum Kind { KIND_NONE = 0, KIND_BIM = 1, KIND_VMT = 3 };

    CWarpPaper() = default;
    CWarpPaper(const CWarpPaper& other);
    CWarpPaper& operator=(const CWarpPaper& other);
    ~CWarpPaper() override;

    // The paper of that name in mgr's paper units: the extension (after the last '.', at most 10 characters, any
    // case) decides the kind, "bim" or "vmt"; any other gives 0. Non-zero when the unit is held.
    int Build(const char* name, CResourceMgr* mgr);
    // The name converted to the code page (at most 256 characters), then the same.
    int Build(const char16_t* name, CResourceMgr* mgr);
    // The paper, loaded on demand; null without one.
    CVPaper* GetPaper();
    // The paper's position and size; 0 without a paper.
    int X();
    int Y();
    int CX();
    int CY();
    // The paper's paint of the same form; 0 without a paper.
    int Paint(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type, const IRect* clip);
    int Paint(IImageDataBuffer* surface, int x, int y, int a, int b, int c, int d, PAINT_TYPE type, const IRect* clip);
    // Drops the reference and forgets the manager.
    void Release();
    // The name; null without a manager.
    const char* GetName() const;
    int GetKind() const { return m_nKind; }

protected:
    int m_nKind = KIND_NONE;
    CUtlSymbol m_Name;  // in the resource manager's name table
    int m_nSpare = 0;
    CResourceMgr* m_pMgr = nullptr;
};

// The frame handle of the sequence accessors.
class MIRROLAN_API BASEUNIT : public CWarpPaper {
    DECLARE_CLASS_RECORD(BASEUNIT)
};

class MIRROLAN_API IMAGEUNIT : public BASEUNIT {
    DECLARE_CLASS_RECORD(IMAGEUNIT)

public:
    int delay = 0;  // milliseconds
    int offsetX = 0;
    int offsetY = 0;
    int hotX = 0;
    int hotY = 0;
};

class MIRROLAN_API CSerialImageBase : public IBaseObj {
    DECLARE_CLASS_RECORD(CSerialImageBase)

public:
    CSerialImageBase() = default;
    CSerialImageBase(const CSerialImageBase&) = delete;
    CSerialImageBase& operator=(const CSerialImageBase&) = delete;
    ~CSerialImageBase() override;

    // Reads one sequence stream of remaining bytes at cursor; on success both move past it. The base reads nothing
    // and returns 1.
    virtual int Build(const void*& cursor, size_t& remaining, CResourceMgr* papers);
    virtual void Release() {}

    // One frame on (back) when the current frame's wait has passed since the last change: 1 when it moved. The plain
    // forms stop at the last (first) frame; the Cycle forms wrap around.
    int NextFrame();
    int NextFrameCycle();
    int PreviousFrame();
    int PreviousFrameCycle();
    // Mode 0 NextFrame, mode 1 NextFrameCycle; other modes 1 without a change.
    int Changed(int mode);
    bool IsFirstFrame() const { return m_nCurrent == 0; }
    bool IsLastFrame() const { return m_nCurrent == m_nCount - 1; }
    // The current frame's delay plus the time offset, at least 1; 0 without frames. Not reduced by the elapsed time.
    int GetFrameRemainTime() const;
    // The time offset added to every frame's delay.
    void ChangeTime(int offset) { m_nTimeOffset = offset; }
    // A frame outside 0 .. count - 1 is ignored.
    void SetCurrentFrame(int frame);
    int GetCurrentFrame() const { return m_nCurrent; }
    int GetCount() const { return m_nCount; }
    int GetMaxCX() const { return m_nMaxWidth; }
    int GetMaxCY() const { return m_nMaxHeight; }
    BASEUNIT* CurrentFrame() { return Get(m_nCurrent); }
    // Null outside 0 .. count - 1.
    BASEUNIT* Get(int frame);
    BASEUNIT* operator[](int frame) { return Get(frame); }

protected:
    // Whether the current frame's wait has passed; stamps the time when it has.
    bool WaitPassed();

    int m_nMaxWidth = 0;
    int m_nMaxHeight = 0;
    IMAGEUNIT* m_pFrames = nullptr;
    int m_nCount = 0;
    int m_nCurrent = 0;
    uint64_t m_nLastChange = 0;  // the 32-bit clock's value at the last change
    int m_nTimeOffset = 0;
};

class MIRROLAN_API CSerialImage : public CSerialImageBase {
    DECLARE_CLASS_RECORD(CSerialImage)

public:
    CSerialImage() = default;
    ~CSerialImage() override;
    // The frame records (see the header comment); each frame's paper built in papers. A frame whose paper cannot be
    // built stays empty. 0, with nothing kept and the cursor where it was, for a stream that does not check out.
    int Build(const void*& cursor, size_t& remaining, CResourceMgr* papers) override;
    // Every frame's paper released, the frames freed.
    void Release() override;
    // The current frame's paper shows the current frame index (its extra data) and is painted at
    // (x + offset x - hot-spot x, y + offset y - hot-spot y); its result, 0 without a paper.
    int Paint(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type, const IRect* clip);
    int Paint(IImageDataBuffer* surface, int x, int y, int a, int b, int c, int d, PAINT_TYPE type, const IRect* clip);
};

class MIRROLAN_API CSerialImageGroupBase : public IBaseObj {
    DECLARE_CLASS_RECORD(CSerialImageGroupBase)

public:
    CSerialImageGroupBase() = default;
    CSerialImageGroupBase(const CSerialImageGroupBase&) = delete;
    CSerialImageGroupBase& operator=(const CSerialImageGroupBase&) = delete;
    ~CSerialImageGroupBase() override;

    virtual int Build(const char16_t* name, CResourceMgr* files, CResourceMgr* papers) = 0;
    virtual int Build(const char* name, CResourceMgr* files, CResourceMgr* papers) = 0;
    virtual int Build(const void* data, size_t length, CResourceMgr* papers) = 0;
    virtual void Release() {}

    CSerialImage* Get() { return Get(m_nCurrent); }
    // Null outside 0 .. count - 1.
    CSerialImage* Get(int sequence);
    CSerialImage* operator[](int sequence) { return Get(sequence); }
    // A sequence outside 0 .. count - 1 is ignored.
    void SetCurrent(int sequence);
    int GetCurrent() const { return m_nCurrent; }
    int GetCount() const { return m_nCount; }
    int GetMaxCX() const { return m_nMaxWidth; }
    int GetMaxCY() const { return m_nMaxHeight; }
    // The current sequence's; 0 without one.
    int NextFrame();
    int NextFrameCycle();
    int PreviousFrame();
    int PreviousFrameCycle();
    int Paint(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type, const IRect* clip);
    int Paint(IImageDataBuffer* surface, int x, int y, int a, int b, int c, int d, PAINT_TYPE type, const IRect* clip);
    // The group file's name; null when there is none. GetWName converts it into one static 256-character buffer.
    const char* GetName() const;
    const char16_t* GetWName() const;

protected:
    int m_nMaxWidth = 0;
    int m_nMaxHeight = 0;
    CSerialImage* m_pSequences = nullptr;
    int m_nCount = 0;
    int m_nCurrent = 0;
    CUtlSymbol m_Name;
    CResourceMgr* m_pFiles = nullptr;
};

class MIRROLAN_API CSerialImageGroup : public CSerialImageGroupBase {
    DECLARE_CLASS_RECORD(CSerialImageGroup)

public:
    CSerialImageGroup() = default;
    ~CSerialImageGroup() override;
    int Build(const char16_t* name, CResourceMgr* files, CResourceMgr* papers) override;
    // The group file through files' plain file units (held until Release), then its sequences. 0 when the file is
    // missing or does not check out.
    int Build(const char* name, CResourceMgr* files, CResourceMgr* papers) override;
    // A group file of length bytes; 0 for null data or a file that does not check out.
    int Build(const void* data, size_t length, CResourceMgr* papers) override;
    // Every sequence released and freed, the file unit released.
    void Release() override;
};
