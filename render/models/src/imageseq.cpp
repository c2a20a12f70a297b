// Image sequences and sequence groups: frame timing, the record streams and painting at the frame's placement.
#include <algorithm>
#include <cstring>

#include "engine/resourcemgr.h"
#include "engine/strtools.h"
#include "models/imageseq.h"
#include "paper.h"

// Turns packed byte streams into groups of frame sequences, steps them by elapsed time and paints
// the current frame. A group obtains its file from one resource manager, reads the sequence count
// and lets the sequences parse one after another from a shared cursor, while their frames build
// papers through a second manager. After that the group forwards stepping and painting to its
// selected sequence, which keeps its own frame number and time of last change. Stepping depends on
// being called repeatedly, since one call moves at most one frame. Building again first drops what
// was held.
DEFINE_CLASS_RECORD(CSerialImageBase, IBaseObj);
DEFINE_CLASS_RECORD(CSerialImage, CSerialImageBase);
DEFINE_CLASS_RECORD(CSerialImageGroupBase, IBaseObj);
DEFINE_CLASS_RECORD(CSerialImageGroup, CSerialImageGroupBase);

namespace {

// Fixed bytes of a frame record before the name.
constexpr size_t kFrameHeader = 28;
// Bytes of a group file before its sequences.
constexpr size_t kGroupHeader = 7;

// Copies the bytes because the values need not be aligned: the group's count sits at offset 3, and
// record sizes can be any number.
int32_t ReadInt(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Releases and frees a group's sequences.
void FreeSequences(CSerialImage*& sequences, int& count) {
    // The arguments are the group's own members, so clearing them here makes a second call
    // harmless: a count of 0 skips the loop and deleting null does nothing.
    for (int i = 0; i < count; ++i) {
        sequences[i].Release();
    }
    delete[] sequences;
    sequences = nullptr;
    count = 0;
}

}  // namespace

// ---- CSerialImageBase

CSerialImageBase::~CSerialImageBase() = default;

int CSerialImageBase::Build(const void*&, size_t&, CResourceMgr*) {
    return 1;
}

// A true result also restarts the wait, so callers test it last, after they know that a step is
// possible. The new wait runs from now, and a late call does not catch up on missed frames.
bool CSerialImageBase::WaitPassed() {
    const uint32_t now = SerialImageNow();
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    const uint32_t elapsed = now - uint32_t(m_nLastChange);
    if (int64_t(elapsed) < int64_t(GetFrameRemainTime())) {
        return false;
    }
    m_nLastChange = now;
    return true;
}

// Gives the current frame's whole wait, not the part still left. Without a valid frame it is 0,
// which WaitPassed treats as already over.
int CSerialImageBase::GetFrameRemainTime() const {
    if (m_nCurrent < 0 || m_nCurrent >= m_nCount) {
        return 0;
    }
    // The sum is made in 64 bits so that it cannot overflow before the clamp. A delay of 100 with
    // an offset of -150 gives -50, which becomes 1.
    const int64_t wait = int64_t(m_pFrames[m_nCurrent].delay) + m_nTimeOffset;
    return int(std::clamp<int64_t>(wait, 1, INT32_MAX));
}

int CSerialImageBase::NextFrame() {
    // On the last frame the test stops before WaitPassed, so the time of last change stays as it
    // was.
    if (m_nCount <= 0 || m_nCurrent >= m_nCount - 1 || !WaitPassed()) {
        return 0;
    }
    ++m_nCurrent;
    return 1;
}

int CSerialImageBase::NextFrameCycle() {
    if (m_nCount <= 0 || !WaitPassed()) {
        return 0;
    }
    // With a single frame this goes from 0 to 0 and still reports a change whenever the wait has
    // passed.
    m_nCurrent = m_nCurrent >= m_nCount - 1 ? 0 : m_nCurrent + 1;
    return 1;
}

int CSerialImageBase::PreviousFrame() {
    if (m_nCount <= 0 || m_nCurrent <= 0 || !WaitPassed()) {
        return 0;
    }
    --m_nCurrent;
    return 1;
}

int CSerialImageBase::PreviousFrameCycle() {
    if (m_nCount <= 0 || !WaitPassed()) {
        return 0;
    }
    // Stepping back from frame 0 of 5 goes to frame 4.
    m_nCurrent = m_nCurrent <= 0 ? m_nCount - 1 : m_nCurrent - 1;
    return 1;
}

// Mode 0 stops at the last frame and mode 1 wraps round; other modes report a change without
// moving the frame or touching the timer.
int CSerialImageBase::Changed(int mode) {
    switch (mode) {
        case 0: return NextFrame();
        case 1: return NextFrameCycle();
        default: return 1;
    }
}

// An index out of range is ignored. The timer is not restarted, so the new frame's wait counts
// from the previous change.
void CSerialImageBase::SetCurrentFrame(int frame) {
    if (frame >= 0 && frame < m_nCount) {
        m_nCurrent = frame;
    }
}

BASEUNIT* CSerialImageBase::Get(int frame) {
    return frame >= 0 && frame < m_nCount ? &m_pFrames[frame] : nullptr;
}

// ---- CSerialImage

CSerialImage::~CSerialImage() {
    CSerialImage::Release();
}

// The cursor and remaining size move past this sequence on success and stay unchanged on failure,
// when the sequence is left empty.
int CSerialImage::Build(const void*& cursor, size_t& remaining, CResourceMgr* papers) {
    Release();
    const uint8_t* p = static_cast<const uint8_t*>(cursor);
    if (p == nullptr || remaining < 4) {
        return 0;
    }
    const int32_t count = ReadInt(p);
    size_t left = remaining - 4;
    p += 4;
    // Every record holds more than its fixed part, so the count is bounded by the bytes there are.
    if (count < 0 || size_t(count) > left / (kFrameHeader + 1)) {
        return 0;
    }
    m_pFrames = new IMAGEUNIT[size_t(count)];
    m_nCount = count;
    for (int i = 0; i < count; ++i) {
        // A record's size counts its own four bytes, the other fixed fields and the name. With
        // fewer than 4 bytes left it becomes 0 and is refused below.
        const int32_t size = left >= 4 ? ReadInt(p) : 0;
        // The signed comparison rejects negative sizes before the cast to size_t. The name must
        // end inside its record because it is passed on as a C string.
        if (size <= int32_t(kFrameHeader) || size_t(size) > left ||
            std::memchr(p + kFrameHeader, '\0', size_t(size) - kFrameHeader) == nullptr) {
            Release();
            return 0;
        }
        IMAGEUNIT& frame = m_pFrames[i];
        // A frame that fails to build keeps its slot, so later frames keep their numbers and the
        // sequence still loads.
        if (frame.Build(reinterpret_cast<const char*>(p + kFrameHeader), papers)) {
            frame.delay = ReadInt(p + 8);
            frame.offsetX = ReadInt(p + 12);
            frame.offsetY = ReadInt(p + 16);
            frame.hotX = ReadInt(p + 20);
            frame.hotY = ReadInt(p + 24);
            m_nMaxWidth = std::max(m_nMaxWidth, frame.CX());
            m_nMaxHeight = std::max(m_nMaxHeight, frame.CY());
        }
        p += size;
        left -= size_t(size);
    }
    cursor = p;
    remaining = left;
    // The first frame's wait starts at loading.
    m_nLastChange = SerialImageNow();
    return 1;
}

void CSerialImage::Release() {
    for (int i = 0; i < m_nCount; ++i) {
        m_pFrames[i].Release();
    }
    delete[] m_pFrames;
    m_pFrames = nullptr;
    m_nCount = 0;
    m_nCurrent = 0;
    m_nMaxWidth = 0;
    m_nMaxHeight = 0;
}

// The current frame's paper, showing the frame index, and where it goes for a paint at (x, y); null without one.
static CVPaper* PaperToPaint(IMAGEUNIT* frames, int current, int count, int& x, int& y) {
    IMAGEUNIT* frame = current >= 0 && current < count ? &frames[current] : nullptr;
    CVPaper* paper = frame != nullptr ? frame->GetPaper() : nullptr;
    if (paper != nullptr) {
        paper->SetExtraData(current);
        // The hot point is subtracted from the offset position: x 100, offset 10 and hot point 4
        // paint at 106. Both coordinates are references, so the caller's values change.
        x += frame->offsetX - frame->hotX;
        y += frame->offsetY - frame->hotY;
    }
    return paper;
}

int CSerialImage::Paint(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type, const IRect* clip) {
    CVPaper* paper = PaperToPaint(m_pFrames, m_nCurrent, m_nCount, x, y);
    return paper != nullptr ? paper->Paint(surface, x, y, type, clip) : 0;
}

int CSerialImage::Paint(IImageDataBuffer* surface, int x, int y, int a, int b, int c, int d, PAINT_TYPE type,
                        const IRect* clip) {
    CVPaper* paper = PaperToPaint(m_pFrames, m_nCurrent, m_nCount, x, y);
    return paper != nullptr ? paper->Paint(surface, x, y, a, b, c, d, type, clip) : 0;
}

// ---- CSerialImageGroupBase

CSerialImageGroupBase::~CSerialImageGroupBase() = default;

CSerialImage* CSerialImageGroupBase::Get(int sequence) {
    return sequence >= 0 && sequence < m_nCount ? &m_pSequences[sequence] : nullptr;
}

// The sequence left behind keeps its frame and time of last change, and resumes from them when
// selected again.
void CSerialImageGroupBase::SetCurrent(int sequence) {
    if (sequence >= 0 && sequence < m_nCount) {
        m_nCurrent = sequence;
    }
}

int CSerialImageGroupBase::NextFrame() {
    CSerialImage* s = Get();
    return s != nullptr ? s->NextFrame() : 0;
}

int CSerialImageGroupBase::NextFrameCycle() {
    CSerialImage* s = Get();
    return s != nullptr ? s->NextFrameCycle() : 0;
}

int CSerialImageGroupBase::PreviousFrame() {
    CSerialImage* s = Get();
    return s != nullptr ? s->PreviousFrame() : 0;
}

int CSerialImageGroupBase::PreviousFrameCycle() {
    CSerialImage* s = Get();
    return s != nullptr ? s->PreviousFrameCycle() : 0;
}

int CSerialImageGroupBase::Paint(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type, const IRect* clip) {
    CSerialImage* s = Get();
    return s != nullptr ? s->Paint(surface, x, y, type, clip) : 0;
}

int CSerialImageGroupBase::Paint(IImageDataBuffer* surface, int x, int y, int a, int b, int c, int d, PAINT_TYPE type,
                                 const IRect* clip) {
    CSerialImage* s = Get();
    return s != nullptr ? s->Paint(surface, x, y, a, b, c, d, type, clip) : 0;
}

const char* CSerialImageGroupBase::GetName() const {
    return m_Name.IsValid() ? CResourceMgr::GetNameTable().String(m_Name) : nullptr;
}

// All groups share one static buffer, so the text lasts until the next call; without a name it is
// empty.
const char16_t* CSerialImageGroupBase::GetWName() const {
    static char16_t buffer[256];
    buffer[0] = u'\0';
    if (const char* name = GetName()) {
        CharToWideChar(name, buffer, 256);
    }
    return buffer;
}

// ---- CSerialImageGroup

CSerialImageGroup::~CSerialImageGroup() {
    CSerialImageGroup::Release();
}

int CSerialImageGroup::Build(const char16_t* name, CResourceMgr* files, CResourceMgr* papers) {
    char text[257];
    // A failed conversion returns before anything is released, so the group keeps its present
    // content.
    if (name == nullptr || !WideCharToChar(name, text, sizeof text)) {
        return 0;
    }
    return Build(text, files, papers);
}

int CSerialImageGroup::Build(const char* name, CResourceMgr* files, CResourceMgr* papers) {
    // Must run before m_Name is replaced, since the old file is given back under its old name.
    Release();
    if (name == nullptr || files == nullptr) {
        return 0;
    }
    m_Name = CResourceMgr::GetNameTable().AddString(name);
    if (!files->BuildData(m_Name, 0)) {
        return 0;
    }
    // Set once the data is built and before parsing, so that Release gives the file back if
    // parsing fails.
    m_pFiles = files;
    ResourceUnit* unit = files->GetResourceUnit(m_Name, 0);
    const void* data = unit != nullptr ? unit->m_pData : nullptr;
    const size_t length = unit != nullptr && unit->GetLength() > 0 ? size_t(unit->GetLength()) : 0;
    if (!Build(data, length, papers)) {
        Release();
        return 0;
    }
    return 1;
}

int CSerialImageGroup::Build(const void* data, size_t length, CResourceMgr* papers) {
    // The sequences go; a held group file stays with the group.
    FreeSequences(m_pSequences, m_nCount);
    m_nCurrent = 0;
    m_nMaxWidth = 0;
    m_nMaxHeight = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || length < kGroupHeader) {
        return 0;
    }
    const int32_t count = ReadInt(bytes + 3);
    // Each sequence stream holds at least its count.
    if (count < 0 || size_t(count) > (length - kGroupHeader) / 4) {
        return 0;
    }
    CSerialImage* sequences = new CSerialImage[size_t(count)];
    const void* cursor = bytes + kGroupHeader;
    size_t remaining = length - kGroupHeader;
    for (int i = 0; i < count; ++i) {
        // Parsing continues where the previous sequence stopped, through the cursor and remaining
        // size passed by reference.
        if (!sequences[i].Build(cursor, remaining, papers)) {
            // The destructors release the frames already built; the group's members were not yet
            // set, so it stays without sequences.
            delete[] sequences;
            return 0;
        }
        m_nMaxWidth = std::max(m_nMaxWidth, sequences[i].GetMaxCX());
        m_nMaxHeight = std::max(m_nMaxHeight, sequences[i].GetMaxCY());
    }
    m_pSequences = sequences;
    m_nCount = count;
    return 1;
}

void CSerialImageGroup::Release() {
    FreeSequences(m_pSequences, m_nCount);
    m_nCurrent = 0;
    // A group built from bytes in memory holds no file manager and skips this. Clearing the
    // pointer afterwards keeps a repeated Release from giving the same data back twice.
    if (m_pFiles != nullptr && m_Name.IsValid()) {
        m_pFiles->ReleaseData(m_Name, 0);
    }
    m_pFiles = nullptr;
}
