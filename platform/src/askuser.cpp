// The ask-the-user service: an installed handler, else the headless default with optional scripted answers.
#include "platform/askuser.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/export.h"

// The position in ORIBANE_ASK_ANSWERS is one per process, not one per library copy: every copy of this layer calls
// this exported function, and the dynamic linker binds all those calls to the first definition in the global scope, so
// all copies share its counter. The program itself exports it whenever it links a library that defines it (the linker
// then makes the program's definition the one that wins). (A function is used rather than an exported variable so that
// each copy keeps distinct globals.)
extern "C" PLAT_EXPORT __attribute__((noinline)) std::atomic<unsigned>* oribane_ask_answer_cursor() {
    static std::atomic<unsigned> s_cursor{0};
    return &s_cursor;
}

namespace plat {

namespace {

std::atomic<AskUserHandler> g_handler{nullptr};

std::mutex& PrintLock() {
    static std::mutex s;
    return s;
}

BoxAnswer DefaultAnswer(BoxButtons buttons) {
    return buttons == BoxButtons::AbortRetryIgnore ? BoxAnswer::Ignore : BoxAnswer::Ok;
}

// The index-th comma-separated word of list, trimmed of blanks and lower-cased; empty when the list is shorter.
std::string ScriptedWord(std::string_view list, unsigned index) {
    size_t start = 0;
    for (unsigned i = 0; i < index; ++i) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
    size_t end = list.find(',', start);
    std::string_view word = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string result;
    for (char c : word) {
        if (c == ' ' || c == '\t') continue;
        result += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    return result;
}

// The scripted answer if the list names one that the box offers; the default answer otherwise (list run out, an
// unknown word, or a button the box does not have).
BoxAnswer ScriptedOrDefault(BoxButtons buttons) {
    const char* list = std::getenv("ORIBANE_ASK_ANSWERS");
    if (!list || !*list) return DefaultAnswer(buttons);
    unsigned index = oribane_ask_answer_cursor()->fetch_add(1);
    std::string word = ScriptedWord(list, index);
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    if (word == "abort") return BoxAnswer::Abort;
    if (word == "retry") return BoxAnswer::Retry;
    if (word == "ignore") return BoxAnswer::Ignore;
    return DefaultAnswer(buttons);
}

const char* AnswerName(BoxAnswer answer) {
    switch (answer) {
        case BoxAnswer::Ok:
            return "OK";
        case BoxAnswer::Abort:
            return "Abort";
        case BoxAnswer::Retry:
            return "Retry";
        case BoxAnswer::Ignore:
            return "Ignore";
    }
    return "?";
}

}  // namespace

BoxAnswer AskUser(BoxButtons buttons, const char* title, const char* text) {
    if (!title) title = "";
    if (!text) text = "";
    if (AskUserHandler handler = g_handler.load(std::memory_order_acquire)) return handler(buttons, title, text);

    BoxAnswer answer = ScriptedOrDefault(buttons);
    std::lock_guard<std::mutex> lock(PrintLock());
    std::fprintf(stderr, "%s: %s\n[%s]\n", title, text, AnswerName(answer));
    std::fflush(stderr);
    return answer;
}

void SetAskUserHandler(AskUserHandler handler) {
    g_handler.store(handler, std::memory_order_release);
}

}  // namespace plat
