// libFuzzer target: one input is a workbook file; every cell of the sheet "Cloth" is read back.
#include <cstddef>
#include <cstdint>

#include "excel_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CExcelTable table;
    if (table.OpenBuffer(data, size) && table.ReadSheet(u"Cloth")) {
        const int rows = table.RowCount();
        for (int r = 0; r < rows && r < 200; ++r) {
            int value = 0;
            char text[512];
            table.ReadInt(r, 0, value);
            table.ReadStr(r, 1, text, sizeof text);
        }
    }
    return 0;
}
