// Test helper: records every report that reaches the spew output while an object of it lives.
#pragma once

#include <cassert>
#include <mutex>
#include <string>
#include <vector>

#include "engine/spew.h"

// Installs a recording output function on construction and restores the default output on destruction. The
// recorder answers each report with SetAnswer's result (SPEW_CONTINUE at first). One capture is active at a time.
// Any thread may spew into it; read the records once no other thread spews any more.
class CSpewCapture {
public:
    struct Report {
        SpewType type;
        std::string text;
    };

    CSpewCapture() {
        assert(s_pActive == nullptr && "one capture at a time");
        s_pActive = this;
        SetSpewFunction(&Output);
    }
    ~CSpewCapture() {
        SetSpewFunction(nullptr);
        s_pActive = nullptr;
    }
    CSpewCapture(const CSpewCapture&) = delete;
    CSpewCapture& operator=(const CSpewCapture&) = delete;

    // The installed output function (for comparing with GetSpewFunction()).
    static SpewResult Output(SpewType type, const char* text) {
        CSpewCapture* self = s_pActive;
        if (self == nullptr) return SPEW_CONTINUE;
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        self->m_Reports.push_back({type, text});
        return self->m_Answer;
    }

    // Every report in order of arrival.
    const std::vector<Report>& Reports() const { return m_Reports; }

    // The texts of the reports of one type, in order of arrival.
    std::vector<std::string> Texts(SpewType type) const {
        std::vector<std::string> texts;
        for (const Report& report : m_Reports)
            if (report.type == type) texts.push_back(report.text);
        return texts;
    }

    int Count(SpewType type) const {
        int count = 0;
        for (const Report& report : m_Reports) count += (report.type == type) ? 1 : 0;
        return count;
    }

    // Forgets every report so far.
    void Clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reports.clear();
    }

    // The result the output function answers from now on.
    void SetAnswer(SpewResult answer) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answer = answer;
    }

private:
    static inline CSpewCapture* s_pActive = nullptr;

    std::mutex m_Mutex;
    std::vector<Report> m_Reports;
    SpewResult m_Answer = SPEW_CONTINUE;
};
