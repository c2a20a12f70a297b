// Two libraries, each with its own copy of the math library, in one process: setting one up leaves the other on its
// x87 routines and zero tables, and no math symbol is exported from either.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "mathlib/processor.h"

extern "C" {
void mathtwin_a_Init();
float mathtwin_a_CosOfZero();
bool mathtwin_a_Initialized();
bool mathtwin_a_SSEEnabled();
float mathtwin_a_SineTable64();
const ProcessorInfo* mathtwin_a_Record();
float mathtwin_b_CosOfZero();
bool mathtwin_b_Initialized();
bool mathtwin_b_SSEEnabled();
float mathtwin_b_SineTable64();
const ProcessorInfo* mathtwin_b_Record();
}

TEST(TwoCopies, EachLibraryKeepsItsOwnTableAndTables) {
    ASSERT_TRUE(__builtin_cpu_supports("sse"));
    mathtwin_a_Init();
    EXPECT_TRUE(mathtwin_a_Initialized());
    EXPECT_TRUE(mathtwin_a_SSEEnabled());
    EXPECT_EQ(mathtwin_a_CosOfZero(), 0.99984318f);  // the polynomial
    EXPECT_FLOAT_EQ(mathtwin_a_SineTable64(), 1.0f);

    EXPECT_FALSE(mathtwin_b_Initialized());
    EXPECT_FALSE(mathtwin_b_SSEEnabled());
    EXPECT_EQ(mathtwin_b_CosOfZero(), 1.0f);  // still the x87 routine
    EXPECT_EQ(mathtwin_b_SineTable64(), 0.0f);
    EXPECT_NE(mathtwin_a_Record(), mathtwin_b_Record());
}

TEST(TwoCopies, NoMathSymbolIsExported) {
    for (const char* path : {TWIN_A_PATH, TWIN_B_PATH}) {
        void* lib = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr) << path;
        // A variable, a C++ function and a static member of the table, by their linker names.
        for (const char* symbol : {"MathLibraryInitialized", "SineTable", "_Z16GetProcessorInfov",
                                   "_ZN17MathFunctionTable4SqrtE", "_Z15InitMathLibraryfffibbbb"}) {
            EXPECT_EQ(dlsym(lib, symbol), nullptr) << path << " exports " << symbol;
        }
        dlclose(lib);
    }
}
