// The raw records of a sector source file (text), as the conversion reads them.
#pragma once

#include <string>
#include <vector>

class IFile;

namespace route {

struct RawVertex {
    float x, y, z;
    int target;  // merge target, -1 before the merge
};
struct RawLine {
    int v1, v2;
    int valid;
};
struct RawSector {
    int kind;
    std::vector<int> lines;  // raw line indices
    float cx = 0, cy = 0, cz = 0;
    bool inclined = false, flat = false;
};
struct RawSourceMap {
    std::vector<RawVertex> vertices;
    std::vector<RawLine> lines;
    std::vector<RawSector> sectors;
    std::vector<int> lists[3];  // sector numbers (from 1) of the three flag lists
};

// Reads the source text from an open file; every count, index and number is checked. False with `error` set when
// the text is malformed (the three flag lists at the end may be missing).
bool ReadSectorSource(IFile& file, RawSourceMap& out, std::string& error);

}  // namespace route
