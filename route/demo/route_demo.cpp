// The route library's demo (./kit.sh demo route): writes a small sample scene as a sector source file, converts it
// with the library, loads the binary sector file, plans a ground route and a flight across it, prints both with
// their lengths and draws the map with the routes into a PNG whose path it prints.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "platform/module.h"
#include "route/house_info.h"

namespace {

// The hall measures 432 x 288 map units: 9 x 48 by 6 x 48.
constexpr int kCols = 9, kRows = 6;
constexpr float kCell = 48;

// A hall of 9 × 6 cells with a wall down the middle (a door at the top) and a pillar: the ground route has to search.
bool Obstacle(int c, int r) { return (c == 4 && r < 5) || (c == 7 && r == 2); }

// Turns each free cell into a sector of its own with four lines of its own. An edge between two
// free cells is therefore written twice, once in each direction: 1 to 11 for the first cell and 11
// to 1 for its right neighbour. With 6 of the 54 cells blocked, the header reads "70 192 48".
std::string SampleSource() {
    std::vector<std::string> vertexLines;
    std::string lines, sectors;
    int lineCount = 0, sectorCount = 0;
    // Corner points form a grid one wider than the cells, hence kCols + 1: corner (4, 5) is number
    // 54. The loop that writes the vertices must keep this row by row order, or the lines would
    // join the wrong points.
    auto vertex = [&](int c, int r) { return r * (kCols + 1) + c; };
    for (int r = 0; r <= kRows; ++r)
        for (int c = 0; c <= kCols; ++c)
            vertexLines.push_back(std::to_string(int(kCell) * c) + " " + std::to_string(int(kCell) * r) + " 0");
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            if (Obstacle(c, r)) continue;
            // The corners run counterclockwise with y up, and the modulo below closes the loop
            // from the last corner to the first.
            const int loop[4] = {vertex(c, r), vertex(c + 1, r), vertex(c + 1, r + 1), vertex(c, r + 1)};
            sectors += "2 4,";
            for (int k = 0; k < 4; ++k) {
                lines += std::to_string(loop[k]) + " " + std::to_string(loop[(k + 1) % 4]) + "\n";
                // A line's number is its place in the line list, so it has to grow in step with
                // the lines appended above. The first cell gets 0 1 2 3.
                sectors += " " + std::to_string(lineCount++);
            }
            sectors += "\n";
            ++sectorCount;
        }
    // The counts come first in the text but are known only after the loops, so the parts are
    // collected separately and joined here.
    std::string text = std::to_string(vertexLines.size()) + " " + std::to_string(lineCount) + " " +
                       std::to_string(sectorCount) + "\n";
    for (const std::string& v : vertexLines) text += v + "\n";
    return text + lines + sectors + "0\n0\n0\n";
}

// Follows the records from m_nCrossCount up to m_nCrossNum, adding the straight distance from each
// point to the next in x and y only. With no records in that range the length is 0. Each record
// printed needs a sector, since its index is read.
double PrintRoute(const char* title, const CSprite_route& route) {
    std::printf("%s: %d records\n", title, route.m_nCrossNum);
    double length = 0, x = route.m_StartPos.vPos.x, y = route.m_StartPos.vPos.y;
    std::printf("  start (%.1f, %.1f)\n", x, y);
    for (int k = route.m_nCrossCount; k < route.m_nCrossNum; ++k) {
        const RouteNode& r = route.m_pRecords[k];
        length += std::hypot(r.vPoint.x - x, r.vPoint.y - y);
        x = r.vPoint.x, y = r.vPoint.y;
        std::printf("  -> (%.1f, %.1f) in sector %d\n", x, y, r.pSector->nIndex);
    }
    std::printf("  length %.1f\n", length);
    return length;
}

// An RGB image of three bytes per pixel, top row first. The caller sizes rgb to width x height x 3
// before drawing, because Set writes into it without growing it.
struct Picture {
    int width, height;
    float scale;
    std::vector<unsigned char> rgb;
    void Set(int px, int py, unsigned char r, unsigned char g, unsigned char b) {
        // Pixels outside the image are dropped, so a thick line along the border can be drawn
        // without clipping it first.
        if (px < 0 || py < 0 || px >= width || py >= height) return;
        unsigned char* p = &rgb[size_t((height - 1 - py) * width + px) * 3];  // y up on the map
        p[0] = r, p[1] = g, p[2] = b;
    }
    // Takes map units and samples the line less than a pixel apart, so it has no gaps. A 48 unit
    // edge at scale 2 covers 96 pixels and gets 97 steps. The added 1 also keeps a line of no
    // length from dividing by zero. Each sample is a square of 2 * thick + 1 pixels a side.
    void Line(float x0, float y0, float x1, float y1, unsigned char r, unsigned char g, unsigned char b, int thick) {
        const int steps = int(std::hypot(x1 - x0, y1 - y0) * scale) + 1;
        for (int i = 0; i <= steps; ++i) {
            const float t = float(i) / float(steps);
            const int px = int((x0 + t * (x1 - x0)) * scale), py = int((y0 + t * (y1 - y0)) * scale);
            for (int dx = -thick; dx <= thick; ++dx)
                for (int dy = -thick; dy <= thick; ++dy) Set(px + dx, py + dy, r, g, b);
        }
    }
    // Uses the same record range as PrintRoute, so the picture shows the points that were printed.
    void Route(const CSprite_route& route, unsigned char r, unsigned char g, unsigned char b) {
        float x = route.m_StartPos.vPos.x, y = route.m_StartPos.vPos.y;
        for (int k = route.m_nCrossCount; k < route.m_nCrossNum; ++k) {
            Line(x, y, route.m_pRecords[k].vPoint.x, route.m_pRecords[k].vPoint.y, r, g, b, 1);
            x = route.m_pRecords[k].vPoint.x, y = route.m_pRecords[k].vPoint.y;
        }
    }
    bool Write(const std::string& path) const {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        // libpng reports an error by jumping back to this setjmp, which then returns nonzero and
        // takes the cleanup branch. The null tests come first because png_jmpbuf needs a valid
        // png. The file and both structs are set before the jump point, so they still hold their
        // values after a jump.
        if (!png || !info || setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(file);
            return false;
        }
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Rows go out in memory order, as Set has already turned the map's y axis over.
        for (int y = 0; y < height; ++y) png_write_row(png, &rgb[size_t(y * width) * 3]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        // Buffered data may reach the disk only on closing, so a failed close counts as a failed
        // write.
        return std::fclose(file) == 0;
    }
};

}  // namespace

int main() {
    const std::string folder = plat::ExecutableDirectory() + "route_demo_out";
    std::filesystem::create_directories(folder);
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the conversion reads it.
    std::ofstream(folder + "/hall.txt") << SampleSource();
    // The house is given bare file names below, so the folder has to be on the search path first.
    FileSystem().AddSearchPath(folder.c_str(), "RES_PATH", PATH_ADD_TO_TAIL);

    auto house = std::make_unique<CHouse_info>();
    house->Init("hall");
    std::strcpy(house->m_szSourceFile, "hall.txt");
    std::strcpy(house->m_szSectorFile, "hall.sec");
    if (!house->transfer_rawsector()) {
        std::fprintf(stderr, "route demo: the sample map did not convert\n");
        return 1;
    }
    // Runs after the conversion, which produces the hall.sec read here. Only a result of 1 counts
    // as loaded.
    if (house->ReadRawSectorFile() != 1) {
        std::fprintf(stderr, "route demo: the converted map did not load\n");
        return 1;
    }
    std::printf("converted %s/hall.txt into hall.sec: %d sectors, %d lines, %d x %d cells\n", folder.c_str(),
                house->m_nSectorCount, house->m_nLineCount, house->m_nCellCols, house->m_nCellRows);

    // Makes a position on the floor and looks up the sector it lies in, so it can be used only
    // once the house is loaded.
    auto at = [&](float x, float y) {
        CSpritePos p;
        p.vPos.Set(x, y, 0);
        house->GetSectorpFromVect3(p.vPos, p.pSector);
        return p;
    };
    CSprite_route ground, fly;
    // Both points lie in the bottom row, in columns 0 and 8. The wall between them fills column 4
    // up to y = 240, so the route must climb to the door and come down again.
    CSpritePos from = at(30, 30), to = at(400, 40);
    if (!ground.search_route(from, to, NAV_GROUND, 0.0f, 3000.0f)) {
        std::fprintf(stderr, "route demo: no ground route\n");
        return 1;
    }
    PrintRoute("ground route (30, 30) -> (400, 40)", ground);
    // The flight has a direction and a distance but no target: flyTo starts as a copy of the start
    // and is printed afterwards as the stopping point. Going 225 degrees from (300, 200), the
    // straight line meets the wall's face at (240, 140), about 85 units on.
    CSpritePos flyFrom = at(300, 200), flyTo = flyFrom;
    if (!fly.search_route(flyFrom, flyTo, NAV_FLY, float(M_PI) * 1.25f, 400.0f)) {
        std::fprintf(stderr, "route demo: no flight\n");
        return 1;
    }
    PrintRoute("flight from (300, 200) at 225 degrees for 400 units", fly);
    std::printf("  the flight stops at (%.1f, %.1f)\n", flyTo.vPos.x, flyTo.vPos.y);

    // Two pixels per map unit give 865 x 577; the extra pixel makes room for the far border at 864
    // and 576.
    Picture pic{int(kCols * kCell * 2) + 1, int(kRows * kCell * 2) + 1, 2.0f, {}};
    // Blocked cells have no sector to paint them, so they keep this dark background.
    pic.rgb.assign(size_t(pic.width * pic.height) * 3, 40);
    // Floors, then lines, then routes: each layer paints over the one before. Filling the bounding
    // box is enough because every sector of the sample is a square cell.
    for (int i = 0; i < house->m_nSectorCount; ++i) {
        const sector_s& s = house->m_pSectors[i];
        for (int py = int(s.fMinY * pic.scale); py <= int(s.fMaxY * pic.scale); ++py)
            for (int px = int(s.fMinX * pic.scale); px <= int(s.fMaxX * pic.scale); ++px) pic.Set(px, py, 205, 205, 195);
    }
    for (int i = 0; i < house->m_nLineCount; ++i) {
        const line_s& l = house->m_pLines[i];
        // A line with a sector on its other side is an open edge and drawn thin and grey; one
        // without is a wall, black and three pixels wide.
        if (l.pOtherSector)
            pic.Line(l.pV1->x, l.pV1->y, l.pV2->x, l.pV2->y, 170, 170, 160, 0);
        else
            pic.Line(l.pV1->x, l.pV1->y, l.pV2->x, l.pV2->y, 0, 0, 0, 1);
    }
    pic.Route(ground, 200, 30, 30);
    pic.Route(fly, 30, 60, 210);
    const std::string png = folder + "/routes.png";
    if (!pic.Write(png)) {
        std::fprintf(stderr, "route demo: cannot write %s\n", png.c_str());
        return 1;
    }
    std::printf("picture of the map with the ground route (red) and the flight (blue): %s\n", png.c_str());
    // Comes after the last use of the house's sectors and lines, which the drawing above reads.
    house->End();
    return 0;
}
