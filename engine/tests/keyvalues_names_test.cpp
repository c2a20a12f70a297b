// Key values once the process-wide key-name table is full: keys whose names cannot be interned are not created, and
// everything that would create them copes. A program of its own, since the table cannot be emptied.
#include <gtest/gtest.h>

#include <string>

#include "engine/keyvalues.h"

namespace {

TEST(KeyValuesNames, FullTableCreatesNoKey) {
    KeyValues* root = new KeyValues("root");
    root->SetInt("kept", 1);
    IKeyValuesSystem* system = KeyValuesSystem();
    int last = 0;
    for (int i = 0; last >= 0 && i < 70000; ++i) last = system->GetKeySymbol(("filler" + std::to_string(i)).c_str());
    ASSERT_EQ(last, -1) << "the table holds at most 65,535 names";

    // Known names still work; new ones create nothing.
    EXPECT_EQ(root->GetInt("kept"), 1);
    EXPECT_EQ(root->FindKey("brand_new_name", true), nullptr);
    root->SetString("brand_new_name", "x");
    root->SetInt("kept/brand_new_name", 3);
    EXPECT_EQ(root->FindKey("kept")->GetFirstSubKey(), nullptr);
    EXPECT_EQ(root->CreateNewKey(), nullptr);  // "1" is not in the table
    KeyValues* unnamed = new KeyValues("another_brand_new_name");
    EXPECT_EQ(unnamed->GetNameSymbol(), -1);
    EXPECT_STREQ(unnamed->GetName(), "");
    unnamed->deleteThis();
    root->deleteThis();
}

}  // namespace
