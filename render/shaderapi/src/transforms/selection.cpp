/*
 * Collects the depth range of draws made in selection mode and turns it into records in a caller's
 * buffer. RegisterSelectionHit widens the pending range; a name change or SelectionMode passes
 * through WritePendingHit, which writes that range under the names in force and then resets it.
 * Set the buffer before turning the mode on, since SelectionMode rewinds the cursor to its start.
 */
#include "transforms/selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A depth in [0, 1] as the unsigned 32-bit value of the record (computed in double so that 1.0 stays in range).
uint32_t ScaledDepth(float z) {
    const double scaled = std::floor(static_cast<double>(z) * 4294967295.0);
    return static_cast<uint32_t>(std::clamp(scaled, 0.0, 4294967295.0));
}

}  // namespace

// FLT_MAX in m_MinZ marks "no hit yet". The m_MaxZ start is a tiny positive number that still
// scales to 0.
void CSelectionDX8::ResetRange() {
    m_MinZ = std::numeric_limits<float>::max();
    m_MaxZ = std::numeric_limits<float>::min();
}

int CSelectionDX8::SelectionMode(bool on) {
    // Written before the count is read, so the last record is included in the result.
    if (m_On) WritePendingHit();
    const int previous = m_Overflow ? -1 : m_HitCount;
    m_On = on;
    m_pCursor = m_pStart;
    m_HitCount = 0;
    m_Overflow = false;
    return previous;
}

void CSelectionDX8::SelectionBuffer(unsigned int* buffer, int size) {
    m_pStart = m_pCursor = buffer;
    m_pEnd = buffer ? buffer + std::max(size, 0) : nullptr;
}

bool CSelectionDX8::BeginNameChange() {
    if (!m_On) return false;
    WritePendingHit();
    return true;
}

void CSelectionDX8::ClearSelectionNames() {
    if (BeginNameChange()) m_Names.clear();
}

void CSelectionDX8::LoadSelectionName(int name) {
    if (!BeginNameChange()) return;
    if (m_Names.empty())
        m_Names.push_back(name);
    else
        m_Names.back() = name;
}

void CSelectionDX8::PushSelectionName(int name) {
    if (BeginNameChange()) m_Names.push_back(name);
}

void CSelectionDX8::PopSelectionName() {
    if (BeginNameChange() && !m_Names.empty()) m_Names.pop_back();
}

void CSelectionDX8::RegisterSelectionHit(float minZ, float maxZ) {
    minZ = std::max(minZ, 0.0f);
    maxZ = std::min(maxZ, 1.0f);
    m_MinZ = std::min(m_MinZ, minZ);
    m_MaxZ = std::max(m_MaxZ, maxZ);
}

void CSelectionDX8::WritePendingHit() {
    // Flush first, so hits from buffered draws fall under the old names.
    if (m_pHost) m_pHost->FlushBufferedPrimitives();
    if (!m_Names.empty() && m_MinZ != std::numeric_limits<float>::max()) {
        // Two names need 3 + 2 = 5 words.
        const size_t words = 3 + m_Names.size();
        if (m_pCursor && static_cast<size_t>(m_pEnd - m_pCursor) >= words) {
            *m_pCursor++ = static_cast<unsigned int>(m_Names.size());
            *m_pCursor++ = ScaledDepth(m_MinZ);
            *m_pCursor++ = ScaledDepth(m_MaxZ);
            for (int32_t name : m_Names) *m_pCursor++ = static_cast<unsigned int>(name);
            ++m_HitCount;
        } else {
            m_Overflow = true;
        }
    }
    ResetRange();
}
