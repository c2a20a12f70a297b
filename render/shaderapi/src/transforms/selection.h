// The pick buffer of selection mode: while the mode is on, every draw registers a hit with its depth range, and each
// change of the name stack (and leaving the mode) writes one record for the hits since the last change into the
// caller's buffer: the number of names, minZ and maxZ scaled to 0 … 4294967295, then the names from the bottom up.
//
// A record that does not fit before the buffer's end is not written; the mode then reports overflow (-1 hits) when
// it is left. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "transforms/iselectionhost.h"

class CSelectionDX8 {
public:
    CSelectionDX8() = default;
    explicit CSelectionDX8(ISelectionHost* host) : m_pHost(host) {}
    void SetHost(ISelectionHost* host) { m_pHost = host; }
    // The previous hit count, or -1 when records did not fit the buffer.
    int SelectionMode(bool on);
    void SelectionBuffer(unsigned int* buffer, int size);
    void ClearSelectionNames();
    void LoadSelectionName(int name);
    void PushSelectionName(int name);
    void PopSelectionName();
    bool IsInSelectionMode() const { return m_On; }
    void RegisterSelectionHit(float minZ, float maxZ);

private:
    // Returns false while the mode is off (nothing to do); else flushes the pending hit first.
    bool BeginNameChange();
    void WritePendingHit();
    void ResetRange();

    ISelectionHost* m_pHost = nullptr;
    bool m_On = false;
    bool m_Overflow = false;
    unsigned int* m_pStart = nullptr;
    unsigned int* m_pEnd = nullptr;
    unsigned int* m_pCursor = nullptr;
    int m_HitCount = 0;
    std::vector<int32_t> m_Names;
    float m_MinZ = 3.4028235e38f;
    float m_MaxZ = 1.1754944e-38f;
};
