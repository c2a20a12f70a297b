// LightmapPagePacker: places rectangular lightmap blocks on one lightmap page, lowest first, and tells how big the
// page texture must finally be. The page is a skyline of columns, each remembering its highest occupied row; a block
// goes where the highest column under it is lowest (leftmost on ties), and never reaches the page's last two rows.
// A plain record: the material system keeps one per open page in a vector and copies it whole.
// Not thread-safe (rendering thread only).
#pragma once

#include <cstdint>

class LightmapPagePacker {
public:
    // The widest page a packer can hold.
    static constexpr int kMaxPageWidth = 2048;

    // Starts an empty page of width x height texels (width is limited to kMaxPageWidth) whose blocks get the sort id
    // number. Returns true.
    bool Reset(int number, int width, int height);
    // Places a width x height block: true with its top-left corner in x and y, false when it does not fit (x and y
    // are then left alone).
    bool AddBlock(int width, int height, int* x, int* y);
    // The texture size the page needs for what was placed: powers of two not below the page width and the highest row
    // used, the height raised when the hardware's largest texture aspect ratio asks for it.
    void GetMinimumSize(int* width, int* height) const;
    // The sort id of the page's current group of blocks.
    int GetPageNumber() const { return m_Number; }
    // Starts a new sort group on the same page (a new material): the sort id grows by one.
    void IncrementPageNumber() { ++m_Number; }

    int PageWidth() const { return m_PageWidth; }
    int PageHeight() const { return m_PageHeight; }
    // Sum of width x height of the blocks placed.
    int AreaUsed() const { return m_AreaUsed; }

private:
    int32_t m_PageWidth = 0;
    int32_t m_PageHeight = 0;
    // Highest occupied row of each column, -1 for an empty column.
    int32_t m_ColumnHeight[kMaxPageWidth] = {};
    int32_t m_AreaUsed = 0;
    // Largest bottom edge (y + height) of the blocks placed, -1 before the first.
    int32_t m_HighestRowUsed = -1;
    // The smallest block that did not fit: a block at least this large is refused without a search.
    int32_t m_SmallestFailedWidth = 0;
    int32_t m_SmallestFailedHeight = 0;
    int32_t m_Number = 0;
};
