// CExcelTable: reads one sheet of a workbook in the XML Spreadsheet 2003 dialect
// (Workbook/Worksheet[@ss:Name]/Table/Row/Cell/Data, with ss:Index on rows and cells), UTF-8 or UTF-16 with a byte
// order mark. The studio engine reads its cloth material table ("GlobalMaterialStr.xml", sheet "Cloth") with it.
// Rows and columns count from 0. Not thread-safe; one object per reader.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class CExcelTable {
public:
    // Reads the whole file through the file system. 1 on success; 0 when it cannot be read or is not a workbook.
    int Open(const char16_t* file, const char16_t* pathID);
    // The same from bytes in memory.
    int OpenBuffer(const void* data, size_t size);
    // Selects the sheet named name (exact match). 1 when it exists, else 0 and no sheet is selected.
    int ReadSheet(const char16_t* name);
    // Rows of the selected sheet, the last row that holds anything counting (0 without a sheet).
    int RowCount() const;
    // The cell's text as a decimal integer. 1 on success; 0 (value unchanged) for an empty, missing or non-numeric
    // cell.
    int ReadInt(int row, int column, int& value) const;
    // The cell's text in the code page into out (len bytes with the terminator). 1 on success; 0 (out unchanged) for
    // a missing cell or a text that does not fit.
    int ReadStr(int row, int column, char* out, int len) const;

    // The reason the last Open failed, for messages and tests.
    const std::string& Error() const { return m_Error; }

private:
    struct Sheet {
        std::u16string name;
        std::map<int, std::map<int, std::string>> rows;  // row -> column -> UTF-8 cell text
    };

    const std::string* Cell(int row, int column) const;

    std::vector<Sheet> m_Sheets;
    const Sheet* m_pSheet = nullptr;
    std::string m_Error;
};
