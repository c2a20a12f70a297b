#include "lightmap_packer.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "matsys_globals.h"
#include "shaderapi/ihardwareconfig.h"

namespace {

int PowerOfTwoAtLeast(int value) {
    int p = 1;
    while (p < value && p < (1 << 30)) {
        p <<= 1;
    }
    return p;
}

}  // namespace

bool LightmapPagePacker::Reset(int number, int width, int height) {
    m_Number = number;
    // The column array holds kMaxPageWidth columns; a wider page would write past it.
    m_PageWidth = std::clamp(width, 0, kMaxPageWidth);
    m_PageHeight = height;
    std::fill(std::begin(m_ColumnHeight), std::end(m_ColumnHeight), -1);
    m_AreaUsed = 0;
    m_HighestRowUsed = -1;
    m_SmallestFailedWidth = width + 1;
    m_SmallestFailedHeight = height + 1;
    return true;
}

bool LightmapPagePacker::AddBlock(int width, int height, int* x, int* y) {
    // An empty or negative block has no place (and must not count as the smallest failure).
    if (width <= 0 || height <= 0) {
        return false;
    }
    if (width >= m_SmallestFailedWidth && height >= m_SmallestFailedHeight) {
        return false;
    }
    int best = m_PageHeight;
    int bestColumn = -1;
    int previousMax = INT_MIN;
    // Every start column whose window has a lower top than the best so far. A window that starts at or before the
    // previous window's highest column contains it and cannot be lower, so the scan continues after that column.
    for (int i = 0; i <= m_PageWidth - width;) {
        if (m_ColumnHeight[i] == previousMax) {
            ++i;
            continue;
        }
        int windowMax = INT_MIN;
        int maxColumn = i;
        for (int j = i; j < i + width; ++j) {
            if (m_ColumnHeight[j] >= windowMax) {
                windowMax = m_ColumnHeight[j];
                maxColumn = j;
            }
        }
        if (windowMax < best) {
            best = windowMax;
            bestColumn = i;
        }
        previousMax = windowMax;
        i = maxColumn + 1;
    }

    const int top = best + 1;
    if (bestColumn < 0 || top + height >= m_PageHeight - 1) {
        if (width <= m_SmallestFailedWidth && height <= m_SmallestFailedHeight) {
            m_SmallestFailedWidth = width;
            m_SmallestFailedHeight = height;
        }
        return false;
    }
    *x = bestColumn;
    *y = top;
    m_HighestRowUsed = std::max(m_HighestRowUsed, top + height);
    std::fill(m_ColumnHeight + bestColumn, m_ColumnHeight + bestColumn + width, top + height - 1);
    m_AreaUsed += width * height;
    return true;
}

void LightmapPagePacker::GetMinimumSize(int* width, int* height) const {
    *width = PowerOfTwoAtLeast(m_PageWidth);
    *height = PowerOfTwoAtLeast(m_HighestRowUsed);
    IHardwareConfig* hardware = MatSysGlobals().hardwareConfig;
    const int ratio = hardware ? hardware->MaxTextureAspectRatio() : 0;
    if (ratio > 0 && ratio < *width / *height) {
        *height = *width / ratio;
    }
}
