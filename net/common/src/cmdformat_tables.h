// The command-format tables, generated at build time from cmdformats.txt.
#pragma once

#include <cstdint>

struct CmdFormatRow {
    int32_t m_Id;
    const char* m_pFormat;
};

#include "cmdformat_tables.inc"
