// A rate limit for messages that outside input can cause: at most one message per interval; the ones held back are
// counted, and the count is handed out at most once per report period. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

class CRateLimit {
public:
    CRateLimit(uint64_t intervalMs, uint64_t reportMs) : m_IntervalMs(intervalMs), m_ReportMs(reportMs) {}

    // True when a message may go out at nowMs; otherwise the message is counted as held back.
    bool Allow(uint64_t nowMs) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Shown) {
            m_Shown = true;
            m_ReportAtMs = nowMs;
        } else if (nowMs - m_LastMs < m_IntervalMs) {
            ++m_Suppressed;
            return false;
        }
        m_LastMs = nowMs;
        return true;
    }

    // The number held back since the last report, once a report period has passed since then (the first period
    // starts with the first message); 0 otherwise.
    uint64_t TakeSuppressed(uint64_t nowMs) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Suppressed == 0 || nowMs - m_ReportAtMs < m_ReportMs) return 0;
        m_ReportAtMs = nowMs;
        const uint64_t n = m_Suppressed;
        m_Suppressed = 0;
        return n;
    }

private:
    std::mutex m_Mutex;
    const uint64_t m_IntervalMs, m_ReportMs;
    bool m_Shown = false;
    uint64_t m_LastMs = 0, m_ReportAtMs = 0, m_Suppressed = 0;
};
