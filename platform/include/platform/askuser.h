// The "ask the user" service behind message boxes.
//
// A program with a window installs a handler that shows a real dialog. Without one, the headless default prints the
// box's title and text to stderr and answers Ignore for an Abort/Retry/Ignore box and OK for an OK box. Tests script
// answers either with SetAskUserHandler or, across processes and library copies, with the environment variable
// ORIBANE_ASK_ANSWERS: a comma-separated list of answers ("abort", "retry", "ignore", "ok") taken one per box; when
// the list runs out the default answer applies. Words are trimmed and case is ignored; an unknown word, or one naming a
// button the box does not have, gives the default answer for that box. The list's position is one per process, so the
// answers go to the boxes in the order they come up, whichever library asks: every copy of this layer (one per
// library) uses the copy that the dynamic linker finds first in the global scope. A program linked against a library
// that carries the layer is in that scope, and so are the libraries it loads later. Only a program that carries its
// own copy and links no such library keeps a position of its own beside the one shared by the libraries it loads.
// The headless default, scripted or not, prints "<title>: <text>" and the answer taken, in brackets, to stderr.
// Thread-safe.
#pragma once

namespace plat {

enum class BoxButtons { Ok, AbortRetryIgnore };
enum class BoxAnswer { Ok, Abort, Retry, Ignore };

using AskUserHandler = BoxAnswer (*)(BoxButtons buttons, const char* title, const char* text);

// Shows (or answers) one box. title and text are in the game's code page; null counts as empty. An installed handler
// answers without using up a scripted answer.
BoxAnswer AskUser(BoxButtons buttons, const char* title, const char* text);

// Installs a handler for this copy of the platform layer; nullptr restores the headless default. The handler is
// called on the thread that asks and must be thread-safe itself.
void SetAskUserHandler(AskUserHandler handler);

}  // namespace plat
