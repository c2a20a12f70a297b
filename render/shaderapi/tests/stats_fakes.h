// Test doubles of the statistics' clock and printer, shared by the tests of every statistics object.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "shaderapi/imaterialsystemstats.h"

class CFakeClock final : public IStatsTimeSource {
public:
    double now = 0.0;
    double GetTime() override { return now; }
};

// Writes everything into one text: colours as "[c r g b]", budgets as "[b budget value]".
class CTextPrinter final : public IMaterialStatsPrinter {
public:
    std::string text;
    void Printf(const char* format, ...) override {
        char line[512];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text += line;
    }
    void SetColor(int r, int g, int b) override { text += "[c " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "]"; }
    void SetBudgetColor(float budget, float value) override {
        char line[64];
        snprintf(line, sizeof line, "[b %.1f %.1f]", budget, value);
        text += line;
    }
};
