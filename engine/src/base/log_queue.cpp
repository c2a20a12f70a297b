// The log writer's intrusive line queue.
#include "log_queue.h"

#include <cstring>
#include <new>

// Deleting a queued node takes it off its list, which is what lets the queue's destructor loop
// until the head is null.
LogMessageNode::~LogMessageNode() {
    Unlink();
}

void LogMessageNode::Unlink() {
    LogMessageQueue* list = m_pOwner;
    if (!list) return;
    if (--list->m_Count == 0) {
        list->m_pHead = list->m_pTail = list->m_pCursor = nullptr;
    } else {
        if (list->m_pHead == this) list->m_pHead = list->m_pCursor = m_pNext;
        if (list->m_pTail == this) list->m_pTail = list->m_pCursor = m_pPrevious;
        if (list->m_pCursor == this) list->m_pCursor = m_pNext;
    }
    if (m_pNext) m_pNext->m_pPrevious = m_pPrevious;
    // For the first node m_pPrevious is the list itself, so this also moves the list's own m_pNext
    // to the new first node.
    if (m_pPrevious) m_pPrevious->m_pNext = m_pNext;
    m_pOwner = nullptr;
    m_pNext = nullptr;
    m_pPrevious = nullptr;
}

LogMessageQueue::~LogMessageQueue() {
    while (m_pHead) delete m_pHead;
}

void LogMessageQueue::Append(LogMessageNode* node) {
    // Must come before the count is read: a node already in this list leaves it here and is then
    // added at the tail.
    node->Unlink();
    if (m_Count == 0) {
        m_pHead = m_pTail = m_pCursor = node;
        m_pNext = node;
        node->m_pPrevious = this;
    } else {
        m_pTail->m_pNext = node;
        node->m_pPrevious = m_pTail;
        m_pTail = node;
    }
    node->m_pNext = nullptr;
    ++m_Count;
    node->m_pOwner = this;
}

void LogMessageQueue::MoveAllTo(LogMessageQueue& to) {
    if (m_Count == 0 || &to == this) return;
    // Each node needs its new owner, because Unlink adjusts the count and ends of the list that
    // m_pOwner names.
    for (LogMessageNode* node = m_pHead; node; node = node->m_pNext) node->m_pOwner = &to;
    if (to.m_Count == 0) {
        to.m_pHead = to.m_pCursor = m_pHead;
        to.m_pNext = m_pHead;
        m_pHead->m_pPrevious = &to;
    } else {
        to.m_pTail->m_pNext = m_pHead;
        m_pHead->m_pPrevious = to.m_pTail;
    }
    to.m_pTail = m_pTail;
    to.m_Count += m_Count;
    m_pHead = m_pTail = m_pCursor = nullptr;
    m_pNext = nullptr;
    m_Count = 0;
}

LogLineNode* LogLineNode::Make(const char* text, size_t length) {
    // One block holds node, text and NUL: a line of 5 characters takes sizeof(LogLineNode) + 6
    // bytes.
    void* block = ::operator new(sizeof(LogLineNode) + length + 1, std::nothrow);
    if (!block) return nullptr;
    LogLineNode* node = new (block) LogLineNode;
    char* stored = reinterpret_cast<char*>(node + 1);
    std::memcpy(stored, text, length);
    stored[length] = '\0';
    return node;
}
