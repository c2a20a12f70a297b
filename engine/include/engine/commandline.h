// The process's parsed command line: one command text and its split into words, built from argc/argv or from a text.
// While it is built, a word that begins with '@' names a parameter file whose contents take the place of the '@' and
// the name. Code then asks whether a parameter is present and reads the word after it as a text, an integer or a
// float.
//
// The object lives once, in libEngine.so (a deliverable that compiles this code in has its own). It takes no lock: it
// is built once at start-up and then read from one thread at a time. Texts returned point into the object and stay
// valid until the next build, RemoveParm, AppendParm or ClearWords; CheckParm's value lives in one buffer shared by
// all calls and is overwritten by the next call that asks for a value.
//
// Names are compared as given; a null name is never found (and RemoveParm/AppendParm do nothing with it).
#pragma once

#include "engine/engine_api.h"

class ENGINE_API ICommandLine {
public:
    // Joins argv[0] to argv[argc - 1], each followed by one space (arguments are not quoted again, so one holding a
    // blank becomes several words; null entries count as empty), and builds from that text.
    virtual void BuildFromArgs(int argc, const char* const* argv) = 0;

    // Replaces the command text by text (null: an empty text) with its parameter files expanded, and splits it into
    // words. Expansion: a '@' at the start of the text or after white space is followed by a file name. Double quotes
    // are not part of the name; an unquoted name runs to the end of the text; once two double quotes have been seen,
    // the next space ends the name and is skipped. The file is read in Windows text mode (CR LF reads as a line
    // break); its bytes are copied with each line break as a space, up to its end or its first 0xFF byte, and one
    // space follows. A file that cannot be opened contributes nothing and "Parameter file '<name>' not found,
    // skipping..." is printed on the standard output (an unquoted name shown up to its first blank). A '@' inside a
    // word is an ordinary character.
    // Words: separated by white space; a double quote outside a word starts a quoted word that ends at the next double
    // quote (white space inside it belongs to it, the quotes do not); a double quote inside a plain word is ordinary;
    // empty words are not stored.
    virtual void BuildFromText(const char* text) = 0;

    // The command text after expansion; nullptr before the first build.
    virtual const char* GetText() const = 0;

    // Searches name as a plain, case-sensitive substring of the whole command text ("-dx" is found inside
    // "-dxlevel"). Returns its position in the command text, or nullptr (also before the first build); value is then
    // not touched. When found and value is given, *value is set to nullptr, the rest of the word holding the match
    // is skipped and, unless the text ends there, *value is the word after the following space, copied into the
    // shared buffer, unless that word begins with '+' or '-' (then it stays nullptr).
    virtual const char* CheckParm(const char* name, const char** value = nullptr) const = 0;

    // Deletes every occurrence of name (a plain substring of the text), in turn, from the occurrence up to the next
    // '+' or '-' character after its first character, wherever that stands (so "-server my-host" minus "-server"
    // leaves "-host"); with no such character the text is cut at the occurrence. Trailing spaces are then removed and
    // the words split again. Nothing happens before the first build or for an empty name.
    virtual void RemoveParm(const char* name) = 0;

    // RemoveParm(name), then appends a space, the name and, when value is given, a space and the value (before the
    // first build the text becomes the name [space value]); the words are split again.
    virtual void AppendParm(const char* name, const char* value) = 0;

    // The word after the parameter name (found by FindParm) read as a float (decimal forms only, with an optional
    // exponent; leading white space skipped; no digits: 0), as an int (decimal digits; leading white space skipped;
    // saturated at the int range) or as itself. defaultValue when the parameter is absent, is the last word, or the
    // next word begins with '-' or '+'.
    virtual float ParmFloat(const char* name, float defaultValue = 0.0f) const = 0;
    virtual int ParmInt(const char* name, int defaultValue = 0) const = 0;
    virtual const char* ParmString(const char* name, const char* defaultValue = nullptr) const = 0;

    // The number of words (word 0 is normally the program).
    virtual int ParmCount() const = 0;

    // The index of the first of words 1 to ParmCount() - 1 equal to name, ASCII case ignored; 0 when none is (word 0
    // is never matched).
    virtual int FindParm(const char* name) const = 0;

    // Word index, or "" for an index below 0 or not below ParmCount().
    virtual const char* GetParm(int index) const = 0;

    // Forgets every word (ParmCount() becomes 0); the command text stays.
    virtual void ClearWords() = 0;

    virtual ~ICommandLine() = default;
};

// The process's one command line: created on the first call with no text and no words, destroyed when the library
// is unloaded.
ENGINE_API ICommandLine& CommandLine();
