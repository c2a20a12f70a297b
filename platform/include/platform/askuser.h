// The "ask the user" service behind message boxes.
//
// A program with a window installs a handler that shows a real dialog. Without one, the headless default prints the
// box's title and text to stderr and answers Ignore for an Abort/Retry/Ignore box and OK for an OK box. Tests script
// answers either with SetAskUserHandler or, across processes and library copies, with the environment variable
// ORIBANE_ASK_ANSWERS: a comma-separated list of answers ("abort", "retry", "ignore", "ok") taken one per box; when
// the list runs out the default answer applies. Thread-safe.
#pragma once

namespace plat {

enum class BoxButtons { Ok, AbortRetryIgnore };
enum class BoxAnswer { Ok, Abort, Retry, Ignore };

using AskUserHandler = BoxAnswer (*)(BoxButtons buttons, const char* title, const char* text);

// Shows (or answers) one box. title and text are in the game's code page.
BoxAnswer AskUser(BoxButtons buttons, const char* title, const char* text);

// Installs a handler for this copy of the platform layer; nullptr restores the headless default.
void SetAskUserHandler(AskUserHandler handler);

}  // namespace plat
