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

// One queued log line. Its text is stored right after the node, in the same block, allocated to fit: most lines are a
// small part of the longest one.
class LogLineNode : public LogMessageNode {
public:
    static constexpr size_t kTextSize = 1024;  // the longest line, its NUL included

    // A node holding the first length bytes of text (length < kTextSize) and a NUL; nullptr when there is no memory.
    static LogLineNode* Make(const char* text, size_t length);

    const char* Text() const { return reinterpret_cast<const char*>(this + 1); }

    // The block is larger than the node: freed whole, never by a sized delete.
    static void operator delete(void* block) { ::operator delete(block); }

private:
    LogLineNode() = default;
};

class LogMessageQueue : public LogMessageNode {
public:
    LogMessageQueue() = default;
    ~LogMessageQueue() override;  // deletes the nodes still queued

    // Appends at the tail, unlinking the node from any list first. The list does not own the node until then; it is
    // deleted by whoever removes it (or by the list's destructor).
    void Append(LogMessageNode* node);

    // Moves every node, in order, to the tail of another list; this one is left empty.
    void MoveAllTo(LogMessageQueue& to);

    LogMessageNode* Head() const { return m_pHead; }
    int Count() const { return m_Count; }

private:
    friend class LogMessageNode;
    int m_Count = 0;
    LogMessageNode* m_pTail = nullptr;
    LogMessageNode* m_pHead = nullptr;
    LogMessageNode* m_pCursor = nullptr;
};
