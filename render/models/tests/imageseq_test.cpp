// Papers, image sequences and groups on real resource managers over a temporary folder, with "bim" images made by
// Dunmere's writer, sprite papers on the recording fake of the material system and a clock the test moves (nothing
// sleeps): the timing tables, the time offset, the 32-bit wrap, record skipping and refused streams, group files,
// painting at offset minus hot spot, and the references the handles hold.
#include "models/imageseq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "engine/resourcemgr.h"
#include "fakes/fake_materialsystem.h"
#include "fakes/studio_started.h"
#include "enginesprite.h"
#include "library_load.h"
#include "modelstore.h"
#include "models/sprite.h"
#include "paper.h"
#include "studioengine.h"

namespace {

// Milliseconds the sequences see as the present time. SetUp puts it at 1000 and a test moves it by
// assignment, so a wait of 100 can be tried at exactly 99 and 100.
uint32_t g_Now = 0;
uint32_t TestClock() {
    return g_Now;
}

struct Frame {
    std::string name;
    int delay = 0, offsetX = 0, offsetY = 0, hotX = 0, hotY = 0;
    int pad = 0;  // bytes after the name's NUL, inside the record
};

// Copies the value's bytes instead of writing through an int pointer, because out may have any
// length: a group file's count starts at offset 3.
void PutInt(std::vector<uint8_t>& out, int32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(&out[at], &v, 4);
}

// Lays out a sequence: the frame count, then one record per frame. The 28 fixed bytes are seven
// ints (the record size, the unread one and five fields), and the size counts itself: "red.bim"
// without padding gives 28 + 7 + 1 = 36.
std::vector<uint8_t> Stream(const std::vector<Frame>& frames) {
    std::vector<uint8_t> out;
    PutInt(out, int32_t(frames.size()));
    for (const Frame& f : frames) {
        PutInt(out, int32_t(28 + f.name.size() + 1 + size_t(f.pad)));
        PutInt(out, 0x55555555);  // not read
        for (int v : {f.delay, f.offsetX, f.offsetY, f.hotX, f.hotY}) PutInt(out, v);
        out.insert(out.end(), f.name.begin(), f.name.end());
        out.push_back(0);
        // The filler is not zero, so a reader that steps by the name's length instead of the
        // record size lands on a nonsensical size.
        out.insert(out.end(), size_t(f.pad), 0xEE);
    }
    return out;
}

class ImageSeqTest : public ::testing::Test {
protected:
    // The clock is set before a test can build a sequence, since building starts the first frame's
    // wait. The path id given to the studio start is the one both managers are built with.
    void SetUp() override {
        SetSerialImageClock(TestClock);
        g_Now = 1000;
        std::filesystem::create_directories(m_Tree.Path() + "/materials/sprites");
        ASSERT_TRUE(StartStudioOnFolder(m_Tree.Path(), "STUDIO_PATH"));
        ASSERT_EQ(TheStudioEngine().SetResourceMgr(&m_Models), 1);
        m_Papers.Build("STUDIO_PATH", 1000000);
        m_Files.Build("STUDIO_PATH", 1000000);
        // Two images: a 2 × 3 red one and a 4 × 1 green one.
        WriteBim("red.bim", 2, 3, 0xFFFF0000u);
        WriteBim("green.bim", 4, 1, 0xFF00FF00u);
    }
    // Releases the managers before the engine and the file system are shut down, and takes the
    // test clock out again so that it does not stay installed after the test.
    void TearDown() override {
        m_Papers.Release();
        m_Files.Release();
        TheStudioEngine().ReleaseResourceMgr();
        TheStudioEngine().Shutdown();
        FileSystem().Shutdown();
        SetSerialImageClock(nullptr);
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(m_Tree.Path() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Splits the colour from its low byte up, which gives blue, green, red, alpha: 0xFFFF0000
    // becomes 00 00 FF FF.
    void WriteBim(const std::string& name, int w, int h, uint32_t argb) {
        std::vector<uint8_t> bgra;
        for (int i = 0; i < w * h; ++i) {
            for (int k : {0, 8, 16, 24}) bgra.push_back(uint8_t(argb >> k));
        }
        Write(name, MakeBim(w, h, bgra.data()));
    }
    // A sequence built from the stream; expects the whole stream to be read.
    void Build(CSerialImage& seq, const std::vector<uint8_t>& bytes) {
        const void* cursor = bytes.data();
        size_t remaining = bytes.size();
        ASSERT_EQ(seq.Build(cursor, remaining, &m_Papers), 1);
        EXPECT_EQ(cursor, bytes.data() + bytes.size());
        EXPECT_EQ(remaining, 0u);
    }
    int PaperRefs(const char* name) {
        ResourceUnit* unit = m_Papers.GetResourceUnit(name, MirrolanResTypes().paper);
        return unit != nullptr ? unit->m_nRefCount : -1;
    }

    FakeStudioServices m_Services;
    TempFolder m_Tree;
    CResourceMgr m_Models, m_Papers, m_Files;
};

TEST_F(ImageSeqTest, FramesChangeAfterTheirDelay) {
    CSerialImage seq;
    Build(seq, Stream({{"red.bim", 100}, {"green.bim", 100}, {"red.bim", 0}}));
    ASSERT_EQ(seq.GetCount(), 3);
    EXPECT_EQ(seq.GetMaxCX(), 4);
    EXPECT_EQ(seq.GetMaxCY(), 3);
    struct Step {
        uint32_t now;
        int (CSerialImageBase::*op)();
        int result, frame;
    };
    // The rows build on each other, since a change restarts the wait at that moment: frame 1
    // begins at 1100 and is due to change at 1200. After the cycle to frame 0 at 1201, 1300 is 99
    // ms later and 1301 is 100.
    const Step steps[] = {
        {1099, &CSerialImageBase::NextFrame, 0, 0},          // 99 ms: not yet
        {1100, &CSerialImageBase::NextFrame, 1, 1},          // 100 ms after the build
        {1150, &CSerialImageBase::NextFrame, 0, 1},
        {1200, &CSerialImageBase::NextFrame, 1, 2},
        {5000, &CSerialImageBase::NextFrame, 0, 2},          // the last frame stays
        {1201, &CSerialImageBase::NextFrameCycle, 1, 0},     // its wait of 0 counts as 1 ms
        {1201, &CSerialImageBase::PreviousFrame, 0, 0},      // nothing before frame 0
        {1300, &CSerialImageBase::PreviousFrameCycle, 0, 0}, // frame 0 waits 100 ms from 1201
        {1301, &CSerialImageBase::PreviousFrameCycle, 1, 2},
        {1302, &CSerialImageBase::PreviousFrame, 1, 1},
    };
    for (const Step& s : steps) {
        g_Now = s.now;
        EXPECT_EQ((seq.*s.op)(), s.result) << "at " << s.now;
        EXPECT_EQ(seq.GetCurrentFrame(), s.frame) << "at " << s.now;
    }
    EXPECT_EQ(seq.GetFrameRemainTime(), 100);
    // An argument of 7 reports 1 and leaves the frame alone, although no time has passed.
    // Changed(0) then goes from frame 1 to the last at 1402, 100 ms after 1302, and Changed(1)
    // wraps to frame 0 one millisecond later.
    EXPECT_EQ(seq.Changed(7), 1);
    EXPECT_EQ(seq.GetCurrentFrame(), 1);
    g_Now = 1402;
    EXPECT_EQ(seq.Changed(0), 1);
    EXPECT_TRUE(seq.IsLastFrame());
    g_Now = 1403;
    EXPECT_EQ(seq.Changed(1), 1);
    EXPECT_TRUE(seq.IsFirstFrame());
}

TEST_F(ImageSeqTest, TheTimeOffsetShortensEveryWaitToAtLeastOneMillisecond) {
    CSerialImage seq;
    // With the offset of -100 the first three waits become 0, 1 and 2, and the 0 is raised to 1.
    // Both frames in the loop therefore change after one millisecond.
    Build(seq, Stream({{"red.bim", 100}, {"red.bim", 101}, {"red.bim", 102}, {"red.bim", 0}}));
    seq.ChangeTime(-100);
    for (int frame : {0, 1}) {
        EXPECT_EQ(seq.GetFrameRemainTime(), 1) << frame;
        g_Now += 1;
        EXPECT_EQ(seq.NextFrame(), 1) << frame;
    }
    EXPECT_EQ(seq.GetFrameRemainTime(), 2);  // 102 - 100
    g_Now += 1;
    EXPECT_EQ(seq.NextFrame(), 0);
    g_Now += 1;
    EXPECT_EQ(seq.NextFrame(), 1);
}

TEST_F(ImageSeqTest, ElapsedTimeIsAnUnsignedDifferenceAcrossTheClocksWrap) {
    // Sixteen milliseconds before the wrap. At 0x50 the unsigned difference is 16 + 80 = 96, which
    // is 4 short of the wait; at 0x54 it is 100. Comparing the raw times would see the clock run
    // backwards.
    g_Now = 0xFFFFFFF0u;
    CSerialImage seq;
    Build(seq, Stream({{"red.bim", 100}, {"red.bim", 100}}));
    g_Now = 0x00000050u;  // 96 ms later
    EXPECT_EQ(seq.NextFrame(), 0);
    g_Now = 0x00000054u;  // 100 ms later
    EXPECT_EQ(seq.NextFrame(), 1);
}

TEST_F(ImageSeqTest, RecordsAreSteppedBySizeAndFramesOutsideTheRangeAreNull) {
    // The first record is 40 bytes: its name takes 8 with the NUL ("red.bim"), the last 4 are skipped.
    CSerialImage seq;
    // The records take 28 + 8 + 4 = 40 and 28 + 10 + 6 = 44 bytes, so the second starts at offset
    // 44, after the count and the first.
    Build(seq, Stream({{"red.bim", 10, 1, 2, 3, 4, 4}, {"green.bim", 20, 5, 6, 7, 8, 6}}));
    ASSERT_EQ(seq.GetCount(), 2);
    const auto* second = static_cast<IMAGEUNIT*>(seq.Get(1));
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->GetName(), "green.bim");
    EXPECT_EQ(second->delay, 20);
    EXPECT_EQ(second->hotY, 8);
    EXPECT_EQ(static_cast<IMAGEUNIT*>(seq[0])->offsetX, 1);
    EXPECT_EQ(seq.Get(-1), nullptr);
    EXPECT_EQ(seq.Get(2), nullptr);
    EXPECT_EQ(seq.CurrentFrame(), seq.Get(0));
    seq.SetCurrentFrame(5);  // ignored
    EXPECT_EQ(seq.GetCurrentFrame(), 0);
    EXPECT_TRUE(seq.Get(0)->IsKindOf(&CWarpPaper::classCWarpPaper));
    EXPECT_STREQ(seq.Get(0)->GetClass()->m_pName, "IMAGEUNIT");
}

TEST_F(ImageSeqTest, AStreamThatDoesNotCheckOutIsRefusedWhole) {
    const std::vector<uint8_t> good = Stream({{"red.bim", 10}, {"green.bim", 20}});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Overwrites one int in a copy of the good stream. Offset 0 is the frame count and offset 4
    // the first record's size, so one field is wrong at a time.
    auto withInt = [&](size_t at, int32_t v) {
        std::vector<uint8_t> b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    cases.push_back({"negative count", withInt(0, -1)});
    cases.push_back({"count beyond the bytes", withInt(0, 0x7FFFFFFF)});
    cases.push_back({"record of 28 bytes", withInt(4, 28)});
    cases.push_back({"record past the end", withInt(4, int32_t(good.size()))});
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 3)});
    std::vector<uint8_t> noNul = good;
    // Offset 39 is the last byte of the first record. The next record's size, 38, has zero bytes,
    // so a search for the NUL that ignored the record's end would find one there.
    noNul[4 + 28 + 7] = 'x';  // the first name's NUL
    cases.push_back({"name without its NUL", noNul});
    cases.push_back({"shorter than a count", {1, 0}});
    for (const Case& c : cases) {
        CSerialImage seq;
        const void* cursor = c.bytes.data();
        size_t remaining = c.bytes.size();
        EXPECT_EQ(seq.Build(cursor, remaining, &m_Papers), 0) << c.what;
        EXPECT_EQ(seq.GetCount(), 0) << c.what;
        EXPECT_EQ(cursor, c.bytes.data()) << c.what;
        EXPECT_EQ(remaining, c.bytes.size()) << c.what;
    }
    // The papers the refused streams built are released again.
    EXPECT_EQ(PaperRefs("red.bim"), 0);
}

// Random damage to a group file: every build either succeeds within the bytes or refuses, and leaves nothing held.
TEST_F(ImageSeqTest, DamagedGroupFilesNeverReadPastTheirEnd) {
    // Three leading bytes, the sequence count at offset 3, then the sequences back to back. The
    // "x.png" frame brings in a name that gives no paper, so the damage also meets an empty frame.
    std::vector<uint8_t> file = {0, 0, 0};
    PutInt(file, 2);
    for (const auto& s : {Stream({{"red.bim", 10, 1, 2, 3, 4, 3}}), Stream({{"green.bim", 10}, {"x.png", 10}})}) {
        file.insert(file.end(), s.begin(), s.end());
    }
    std::mt19937 rng(129);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes = file;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 3) {
                case 0: bytes[at] = uint8_t(rng()); break;
                // Keeps at least one byte, so the modulo by the size above never divides by zero.
                case 1: bytes.resize(at + 1); break;
                default: bytes[at] ^= 0x80; break;
            }
        }
        // A copy of exactly the damaged length, so any read past it is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        CSerialImageGroup group;
        // The result is not checked, since damage may still leave a valid file; Release has to
        // work after either outcome.
        group.Build(exact.get(), bytes.size(), &m_Papers);
        group.Release();
    }
    EXPECT_EQ(PaperRefs("red.bim"), 0);
}

TEST_F(ImageSeqTest, AFrameWhosePaperCannotBeBuiltStaysEmpty) {
    CWarpPaper paper;
    EXPECT_EQ(paper.Build("red.png", &m_Papers), 0);
    EXPECT_EQ(paper.GetPaper(), nullptr);
    EXPECT_EQ(paper.GetName(), nullptr);
    EXPECT_EQ(paper.Build("red.bim", nullptr), 0);
    // A missing "bim" file is held by name but gives no paper.
    EXPECT_EQ(paper.Build(u"none.BIM", &m_Papers), 1);
    EXPECT_STREQ(paper.GetName(), "none.BIM");
    EXPECT_EQ(paper.GetPaper(), nullptr);
    EXPECT_EQ(paper.CX(), 0);

    CSerialImage seq;
    // The unusable first frame does not fail the stream. It keeps its place with zeroed fields, so
    // the second frame is still index 1.
    Build(seq, Stream({{"red.png", 50, 1, 1, 1, 1}, {"red.bim", 60}}));
    const auto* empty = static_cast<IMAGEUNIT*>(seq.Get(0));
    EXPECT_EQ(empty->delay, 0);
    EXPECT_EQ(empty->offsetX, 0);
    EXPECT_EQ(seq.Get(0)->CX(), 0);
    IImageDataBuffer surface(8, 8);
    EXPECT_EQ(seq.Paint(&surface, 0, 0, PAINT_COPY, nullptr), 0);
    EXPECT_EQ(static_cast<IMAGEUNIT*>(seq.Get(1))->delay, 60);
}

TEST_F(ImageSeqTest, PaintingPutsTheFrameAtItsOffsetMinusItsHotSpot) {
    CSerialImage seq;
    // Offset minus hot spot is (5 - 1, 6 - 2) = (4, 4), so painting at (10, 10) puts the corner at
    // (14, 14).
    Build(seq, Stream({{"green.bim", 10}, {"red.bim", 10, 5, 6, 1, 2}}));
    seq.SetCurrentFrame(1);
    IImageDataBuffer surface(32, 32);
    ASSERT_NE(seq.Paint(&surface, 10, 10, PAINT_COPY, nullptr), 0);
    // The 2 × 3 red image from (14, 14) to (15, 16).
    for (int y = 12; y < 19; ++y) {
        for (int x = 12; x < 18; ++x) {
            const bool inside = x >= 14 && x <= 15 && y >= 14 && y <= 16;
            EXPECT_EQ(surface.GetPixel(x, y), inside ? 0xFFFF0000u : 0u) << x << ", " << y;
        }
    }
    EXPECT_EQ(seq.CurrentFrame()->GetPaper()->extraData, 1);
    // The source-rectangle form: one column from source x 1.
    IImageDataBuffer small(32, 32);
    // The four numbers after the position are the source rectangle: x 1, y 0, 1 wide, 3 high. The
    // same shift of (4, 4) applies, and (5, 4) is where a full-width paint would have put its
    // second column.
    ASSERT_NE(seq.Paint(&small, 0, 0, 1, 0, 1, 3, PAINT_COPY, nullptr), 0);
    EXPECT_EQ(small.GetPixel(4, 4), 0xFFFF0000u);
    EXPECT_EQ(small.GetPixel(5, 4), 0u);
}

TEST_F(ImageSeqTest, HandlesAndTheirCopiesEachHoldOneReference) {
    {
        CWarpPaper a;
        ASSERT_EQ(a.Build("red.bim", &m_Papers), 1);
        EXPECT_EQ(a.GetKind(), CWarpPaper::KIND_BIM);
        EXPECT_EQ(PaperRefs("red.bim"), 1);
        EXPECT_EQ(a.CX(), 2);
        EXPECT_EQ(a.CY(), 3);
        CWarpPaper b(a);
        EXPECT_EQ(PaperRefs("red.bim"), 2);
        EXPECT_EQ(b.GetPaper(), a.GetPaper());  // one image, shared by the unit
        CWarpPaper c;
        ASSERT_EQ(c.Build("green.bim", &m_Papers), 1);
        c = a;
        EXPECT_EQ(PaperRefs("red.bim"), 3);
        EXPECT_EQ(PaperRefs("green.bim"), 0);
        b.Release();
        // The second release finds nothing to give back; were it counted, red would fall to 1
        // while a and c still hold it.
        b.Release();
        EXPECT_EQ(PaperRefs("red.bim"), 2);
        EXPECT_EQ(b.GetName(), nullptr);
    }
    EXPECT_EQ(PaperRefs("red.bim"), 0);
}

TEST_F(ImageSeqTest, ABimFileThatDoesNotCheckOutGivesNoPaper) {
    std::vector<uint8_t> bim = MakeBim(2, 2, std::vector<uint8_t>(16, 0xFF).data());
    // 2 × 2 pixels of 4 bytes need 16, and one is now missing. Build still answers 1, because it
    // holds the unit by name; the damage shows when the image is asked for.
    bim.pop_back();
    Write("short.bim", bim);
    CWarpPaper paper;
    ASSERT_EQ(paper.Build("short.bim", &m_Papers), 1);
    EXPECT_EQ(paper.GetPaper(), nullptr);
    IImageDataBuffer surface(4, 4);
    EXPECT_EQ(paper.Paint(&surface, 0, 0, PAINT_COPY, nullptr), 0);
}

TEST_F(ImageSeqTest, GroupFilesHoldTheirSequencesAndTheirFile) {
    std::vector<uint8_t> file = {'G', 'R', 'P'};
    PutInt(file, 2);
    for (const auto& s : {Stream({{"red.bim", 10}}), Stream({{"green.bim", 10}, {"red.bim", 10}})}) {
        file.insert(file.end(), s.begin(), s.end());
    }
    Write("walk.grp", file);
    {
        // The inner scope ends the group before the counts are checked again, so its destructor
        // has to give back the file and the papers.
        CSerialImageGroup group;
        ASSERT_EQ(group.Build(u"walk.grp", &m_Files, &m_Papers), 1);
        EXPECT_EQ(group.GetCount(), 2);
        EXPECT_EQ(group.GetMaxCX(), 4);
        EXPECT_EQ(group.GetMaxCY(), 3);
        EXPECT_STREQ(group.GetName(), "walk.grp");
        EXPECT_EQ(std::u16string(group.GetWName()), u"walk.grp");
        EXPECT_EQ(m_Files.GetResourceUnit("walk.grp", 0)->m_nRefCount, 1);
        EXPECT_EQ(group.Get(1)->GetCount(), 2);
        EXPECT_EQ(group[2], nullptr);
        group.SetCurrent(1);
        g_Now += 10;
        EXPECT_EQ(group.NextFrame(), 1);
        EXPECT_EQ(group.Get()->GetCurrentFrame(), 1);
        IImageDataBuffer surface(8, 8);
        EXPECT_NE(group.Paint(&surface, 0, 0, PAINT_COPY, nullptr), 0);
        // (1, 2) lies inside the 2 × 3 red image and outside the 4 × 1 green one, so the second
        // frame was painted. Red then counts 2, one for its frame in either sequence.
        EXPECT_EQ(surface.GetPixel(1, 2), 0xFFFF0000u);
        EXPECT_EQ(PaperRefs("red.bim"), 2);
    }
    EXPECT_EQ(m_Files.GetResourceUnit("walk.grp", 0)->m_nRefCount, 0);
    EXPECT_EQ(PaperRefs("red.bim"), 0);

    CSerialImageGroup missing;
    EXPECT_EQ(missing.Build("nothing.grp", &m_Files, &m_Papers), 0);
    // A group built from memory holds no file; its release touches no file manager.
    CSerialImageGroup fromMemory;
    ASSERT_EQ(fromMemory.Build(file.data(), file.size(), &m_Papers), 1);
    fromMemory.Release();
    // The count occupies bytes 3 to 6, so a file needs at least 7 bytes; 6 cuts it short.
    EXPECT_EQ(fromMemory.Build(file.data(), 6, &m_Papers), 0);
    EXPECT_EQ(fromMemory.Build(nullptr, 100, &m_Papers), 0);
    std::vector<uint8_t> tooMany = file;
    // Byte 3 is the count's low byte: it now claims three sequences while the data ends after two.
    // The two that could be read must be given up as well.
    tooMany[3] = 3;
    EXPECT_EQ(fromMemory.Build(tooMany.data(), tooMany.size(), &m_Papers), 0);
    EXPECT_EQ(fromMemory.GetCount(), 0);
}

TEST_F(ImageSeqTest, ASpritePaperShowsTheFrameIndexAndPaintsAtTheFramesPlacement) {
    m_Services.ms.AddMaterialFile("sprites/a");
    m_Services.ms.FindMaterial("sprites/a", nullptr, true);
    m_Services.ms.Material("sprites/a")->textureWidth = 16;
    m_Services.ms.Material("sprites/a")->textureHeight = 8;
    Write("materials/sprites/a.vmt", {'x'});
    CSerialImage seq;
    // Both frames name the same vmt, so what tells them apart is the frame number and the
    // placement.
    Build(seq, Stream({{"materials/sprites/a.vmt", 10}, {"materials/sprites/a.vmt", 10, 3, 4, 1, 1}}));
    EXPECT_EQ(seq.GetMaxCX(), 16);
    EXPECT_EQ(seq.Get(0)->GetKind(), CWarpPaper::KIND_VMT);
    seq.SetCurrentFrame(1);
    // No surface is needed, since a sprite draws through the material system; the mesh draw
    // recorded by the fake is the evidence.
    ASSERT_EQ(seq.Paint(nullptr, 100, 200, PAINT_COPY, nullptr), 1);
    auto* sprite = dynamic_cast<C_Sprite*>(seq.CurrentFrame()->GetPaper());
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->GetFrame(), 1.0f);
    // Sprite mode 0: the map position is the painted point.
    EXPECT_EQ(sprite->GetModel()->sprite->mapPosition.x, 102.0f);
    EXPECT_EQ(sprite->GetModel()->sprite->mapPosition.y, 203.0f);
    EXPECT_EQ(m_Services.ms.dynamicMesh.draws.size(), 1u);
}

}  // namespace
