// Starting the game: "Oribane.exe" in bin\ with the launch flag and the player's credentials, taken from the
// launcher's own parsed command line (CommandLine()). The launcher never stores the credentials and never logs a
// command line that carries them.
#pragma once

#include <string>

// The 7-character text the game expects after "CheckFlag" (a build setting, ORIBANE_LAUNCH_FLAG; it is no secret).
const char* LaunchFlag();

// The launcher's command line names a non-empty "UserName".
bool HasCredentials();
// "UserName %s UserPassword %s server %s port %d type %d" from the parameters UserName, UserPassword, server (texts,
// default ""), port and type (integers, default 0; a non-number gives 0).
std::string CredentialsText();
// A blank and CredentialsText() when HasCredentials(), else "".
std::string CredentialsSuffix();

// The game's command text: "\"<root>bin\\Oribane.exe\" CheckFlag <flag>" and the credentials suffix.
std::string GameCommandLine();

// Starts the game (its environment and current folder are the launcher's). False when it cannot be started; the log
// then says so (without the command line).
bool StartGame();

// Starts the game, stops the updater and ends the launcher: exit code 0, or, when the game could not be started, a
// message box and exit code 1. Does not return.
[[noreturn]] void LaunchGame();
