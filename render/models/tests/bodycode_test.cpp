// Body/skin text and coded buffer: the code and decode round trip over a small model with three body groups, and the
// checks a coded buffer from the network goes through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "models/bodyskin.h"
#include "fakes/studio_builder.h"
#include "studioanim.h"

namespace {

namespace st = studiotest;

struct Layer {
    int group, subModel, skin;
    float scrollOn, uSpeed, vSpeed;
};

// Body groups "head" (headA00001, headA00002), "body" (bodyB00001 … bodyB00003) and "legs" (legsC00001).
std::vector<uint8_t> ThreeGroupModel(int extraGroups = 0) {
    st::ModelDesc d = st::QuadModel();
    d.bodyParts.clear();
    auto part = [&](const std::string& name, std::vector<std::string> models) {
        st::BodyPart p;
        p.name = name;
        for (auto& m : models) {
            st::Model model;
            model.name = m;
            p.models.push_back(model);
        }
        d.bodyParts.push_back(p);
    };
    part("head", {"headA00001", "headA00002"});
    part("body", {"bodyB00001", "bodyB00002", "bodyB00003"});
    part("legs", {"legsC00001"});
    for (int i = 0; i < extraGroups; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "g%03d", i);
        part(name, {std::string(name) + "000000"});
    }
    return st::BuildModel(d);
}

class BodySkinTest : public ::testing::Test {
protected:
    void SetUp() override { file = ThreeGroupModel(); }
    const studiohdr_t* hdr() const { return reinterpret_cast<const studiohdr_t*>(file.data()); }
    std::vector<Layer> Layers() const {
        std::vector<Layer> out;
        for (const auto& l : layers) out.push_back({l.bodyGroup, l.subModel, l.skin, l.scrollOn, l.uSpeed, l.vSpeed});
        return out;
    }
    std::vector<uint8_t> file;
    CBodySkin skin;
    CUtlVector<SubBodyGroup_t> layers;
};

void ExpectLayers(const std::vector<Layer>& got, const std::vector<Layer>& want, const std::string& text) {
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(text + " layer " + std::to_string(i));
        EXPECT_EQ(got[i].group, want[i].group);
        EXPECT_EQ(got[i].subModel, want[i].subModel);
        EXPECT_EQ(got[i].skin, want[i].skin);
        EXPECT_FLOAT_EQ(got[i].scrollOn, want[i].scrollOn);
        EXPECT_FLOAT_EQ(got[i].uSpeed, want[i].uSpeed);
        EXPECT_FLOAT_EQ(got[i].vSpeed, want[i].vSpeed);
    }
}

TEST_F(BodySkinTest, TextsCodeToTheirRecordsAndDecodeBackToTheSameGroups) {
    struct Case {
        const char* text;
        int length;  // GetCodedBodySkinBufferLen
        std::vector<Layer> layers;
    };
    const Case cases[] = {
        // A plain name and an 11-character one with scroll values: 7 + 15 bytes.
        {"headA00002*bodyB000031~1~0.5~0", 23, {{0, 1, 0, 0, 0, 0}, {1, 2, 1, 1.0f, 0.5f, 0.0f}}},
        // Runs of '*' separate like one; leading and trailing ones are ignored.
        {"**legsC000010***headA000017**", 15, {{2, 0, 0, 0, 0, 0}, {0, 0, 7, 0, 0, 0}}},
        // Skipped: wrong lengths, an unknown group, an unknown sub-model; the group name is matched whatever its case.
        {"headA0001*headA000012345*armsX00001*bodyB00009*BODYb00001", 8, {{1, 0, 0, 0, 0, 0}}},
        // Scroll on 0 writes no speeds; negative speeds keep their sign.
        {"bodyB00002~0~5~5*legsC00001~0.25~-0.5~2", 23, {{1, 1, 0, 0, 0, 0}, {2, 0, 0, 0.25f, -0.5f, 2.0f}}},
        // An empty text gives one plain record per body group.
        {"", 22, {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}}},
        // Nothing usable: no record, the layers stay.
        {"nothing*here", 0, {}},
    };
    for (const Case& c : cases) {
        layers.RemoveAll();
        const bool coded = skin.SetBodySkin(c.text, 1, hdr(), layers);
        EXPECT_EQ(coded, c.length > 0) << c.text;
        EXPECT_EQ(skin.GetCodedBodySkinBufferLen(), c.length) << c.text;
        ExpectLayers(Layers(), c.layers, c.text);
        EXPECT_STREQ(skin.Text(), c.text);
        if (c.length == 0) continue;

        // Decoding writes the sub-model names with the digit 0, joined by "**", which code to the same groups and
        // sub-models (skin and scroll are not written back).
        skin.DecodeBodySkin(hdr());
        const std::string decoded = skin.Text();
        std::vector<Layer> again;
        for (const Layer& l : c.layers) again.push_back({l.group, l.subModel, 0, 0, 0, 0});
        CBodySkin other;
        CUtlVector<SubBodyGroup_t> otherLayers;
        ASSERT_TRUE(other.SetBodySkin(decoded.c_str(), 1, hdr(), otherLayers)) << decoded;
        layers = otherLayers;
        ExpectLayers(Layers(), again, decoded);
    }
    skin.SetBodySkin("headA00002*bodyB00003", 1, hdr(), layers);
    skin.DecodeBodySkin(hdr());
    EXPECT_STREQ(skin.Text(), "headA000020**bodyB000030");
}

TEST_F(BodySkinTest, WithoutResolvingATokenTakesTheSubModelOfItsGroupsLastLayer) {
    SubBodyGroup_t l;
    l.bodyGroup = 1;
    l.subModel = 1;
    layers.AddToTail(l);
    l.subModel = 2;
    layers.AddToTail(l);
    // Unknown sub-model names are not looked up; a group without a layer gets sub-model 0.
    ASSERT_TRUE(skin.SetBodySkin("bodyZZZZZZ*headZZZZZZ", 0, hdr(), layers));
    ExpectLayers(Layers(), {{1, 2, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, "unresolved");
}

TEST_F(BodySkinTest, OutOfFieldNumbersAreClampedSoLaterRecordsKeepTheirPlace) {
    ASSERT_TRUE(skin.SetBodySkin("headA00001~20~-5~99999*bodyB00002", 1, hdr(), layers));
    EXPECT_EQ(skin.GetCodedBodySkinBufferLen(), 1 + 15 + 7);
    ExpectLayers(Layers(), {{0, 0, 0, 9.999f, -0.999f, 9.999f}, {1, 1, 0, 0, 0, 0}}, "clamped");
    char copy[CBodySkin::kCodedSize];
    ASSERT_EQ(skin.GetCodedBodySkinBuffer(copy, sizeof copy), 23);
    EXPECT_EQ(std::string(copy + 4, 12), "9999-9999999");
}

TEST(BodySkin, AnEmptyTextOnAModelOfManyGroupsStopsAtTheBuffersSize) {
    const std::vector<uint8_t> file = ThreeGroupModel(97);  // 100 body groups
    const auto* hdr = reinterpret_cast<const studiohdr_t*>(file.data());
    ASSERT_EQ(StudioGetNumBodyGroups(hdr), 100);
    CBodySkin skin;
    CUtlVector<SubBodyGroup_t> layers;
    ASSERT_TRUE(skin.SetBodySkin("", 1, hdr, layers));
    EXPECT_EQ(layers.Count(), 73);  // 1 + 7 × 73 = 512
    EXPECT_EQ(skin.GetCodedBodySkinBufferLen(), 512);
}

TEST_F(BodySkinTest, CopyingOutNeedsRoomForTheWholeBuffer) {
    ASSERT_TRUE(skin.SetBodySkin("headA00002*bodyB000031~1~0.5~0", 1, hdr(), layers));
    std::vector<char> dst(23, 'x');
    EXPECT_EQ(skin.GetCodedBodySkinBuffer(dst.data(), 22), 0);
    EXPECT_EQ(std::string(dst.begin(), dst.end()), std::string(23, 'x'));
    EXPECT_EQ(skin.GetCodedBodySkinBuffer(nullptr, 23), 0);
    EXPECT_EQ(skin.GetCodedBodySkinBuffer(dst.data(), 0), 0);
    EXPECT_EQ(skin.GetCodedBodySkinBuffer(dst.data(), 23), 23);
    EXPECT_EQ(dst[0], 2);
    EXPECT_EQ(std::string(dst.data() + 4, 4), "   0");
}

TEST_F(BodySkinTest, AForeignBufferIsCheckedAgainstItsLengthBeforeAnyOfItIsUsed) {
    ASSERT_TRUE(skin.SetBodySkin("headA00002", 1, hdr(), layers));
    char own[32];
    const int ownLength = skin.GetCodedBodySkinBuffer(own, sizeof own);
    auto expectRefused = [&](const std::vector<char>& buffer, const char* why) {
        // An exact-size heap copy, so that a read past its end shows under the address sanitizer.
        std::vector<char> exact(buffer);
        EXPECT_FALSE(skin.SetCodedBodySkin(exact.data(), int(exact.size()), layers)) << why;
        ExpectLayers(Layers(), {{0, 1, 0, 0, 0, 0}}, why);
        char now[32];
        EXPECT_EQ(skin.GetCodedBodySkinBuffer(now, sizeof now), ownLength) << why;
        EXPECT_EQ(std::memcmp(now, own, size_t(ownLength)), 0) << why;
    };
    expectRefused({0}, "count 0");
    expectRefused({char(0x80), 0, 0, 0, ' ', ' ', ' ', '0'}, "negative count");
    expectRefused({2, 0, 0, 0, ' ', ' ', ' ', '0'}, "second record missing");
    expectRefused({1, 0, 0, 0, ' ', ' ', ' ', '1', ' ', ' '}, "scroll record cut short");
    std::vector<char> claims(40, ' ');
    claims[0] = 127;
    expectRefused(claims, "127 records claimed in 40 bytes");
    EXPECT_FALSE(skin.SetCodedBodySkin(nullptr, 8, layers));

    // Index bytes are unsigned; a well-formed foreign buffer replaces the layers and empties the text, so the text
    // is then decoded from it.
    const std::vector<char> foreign = {2, 1, 2, 3, ' ', ' ', ' ', '0', char(200), char(250), 0, ' ', '5', '0', '0',
                                       ' ', ' ', '-', '1', '1', '0', '0', '0'};
    ASSERT_TRUE(skin.SetCodedBodySkin(foreign.data(), int(foreign.size()), layers));
    ExpectLayers(Layers(), {{1, 2, 3, 0, 0, 0}, {200, 250, 0, 0.5f, -0.001f, 1.0f}}, "foreign");
    EXPECT_EQ(skin.GetCodedBodySkinBufferLen(), 23);
    EXPECT_STREQ(skin.GetBodySkin(hdr()), "bodyB000030**0");  // group 200 has no sub-model name

    // Trailing bytes past the records are not taken over.
    std::vector<char> padded = {1, 2, 0, 0, ' ', ' ', ' ', '0', 'z', 'z'};
    ASSERT_TRUE(skin.SetCodedBodySkin(padded.data(), int(padded.size()), layers));
    char copy[CBodySkin::kCodedSize];
    EXPECT_EQ(skin.GetCodedBodySkinBuffer(copy, sizeof copy), 8);
    EXPECT_EQ(skin.Coded()[8], 0);
}

TEST_F(BodySkinTest, GetBodySkinDecodesOnlyWhenTheTextIsEmpty) {
    ASSERT_TRUE(skin.SetBodySkin("headA00002~1~0~0", 1, hdr(), layers));
    EXPECT_STREQ(skin.GetBodySkin(hdr()), "headA00002~1~0~0");
    skin.SetBodySkin(nullptr, 1, hdr(), layers);  // empty text: every group at sub-model 0
    EXPECT_STREQ(skin.GetBodySkin(hdr()), "headA000010**bodyB000010**legsC000010");
}

}  // namespace
