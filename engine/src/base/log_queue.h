// The log writer's queue: an intrusive doubly linked list of line nodes. The list itself acts as the predecessor of
// its first node. Not thread-safe: the log writer guards it with its queue lock. Internal to the base support.
#pragma once

#include <cstddef>

class LogMessageQueue;

// A list node; it belongs to at most one list at a time.
class LogMessageNode {
public:
    LogMessageNode() = default;
    LogMessageNode(const LogMessageNode&) = delete;
    LogMessageNode& operator=(const LogMessageNode&) = delete;
    virtual ~LogMessageNode();

    // Removes the node from its list (nothing when it has none).
    void Unlink();

    LogMessageQueue* m_pOwner = nullptr;
    LogMessageNode* m_pNext = nullptr;
    LogMessageNode* m_pPrevious = nullptr;
};

// One queued log line.
class LogLineNode : public LogMessageNode {
public:
    static constexpr size_t kTextSize = 1024;
    LogLineNode() { m_Text[0] = '\0'; }
    char m_Text[kTextSize];  // NUL-terminated
};

class LogMessageQueue : public LogMessageNode {
public:
    LogMessageQueue() = default;
    ~LogMessageQueue() override;  // deletes the nodes still queued

    // Appends at the tail, unlinking the node from any list first. The list does not own the node until then; it is
    // deleted by whoever removes it (or by the list's destructor).
    void Append(LogMessageNode* node);

    LogMessageNode* Head() const { return m_pHead; }
    int Count() const { return m_Count; }

private:
    friend class LogMessageNode;
    int m_Count = 0;
    LogMessageNode* m_pTail = nullptr;
    LogMessageNode* m_pHead = nullptr;
    LogMessageNode* m_pCursor = nullptr;
};
