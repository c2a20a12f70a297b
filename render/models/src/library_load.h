// The library's load order. Everything that the library sets up at load runs from one function in a fixed order (ELF
// gives no order to static initialisers across files, and the resource type numbers depend on it): first the models
// group (vesk animation type, model catalog, studio model type, studio engine), then the renderer group (the shader API
// and material system joined to each other and to the studio code), then the image-sequence group (paper type). The
// library entry calls it before it starts the log writer.
#pragma once

#include "engine/resourceunit.h"

// The resource type numbers the library received from the Engine library's shared counter.
struct MirrolanResourceTypes {
    int vesk = -1;
    int studioModel = -1;
    int paper = -1;
};
const MirrolanResourceTypes& MirrolanResTypes();

// Takes the next number of the shared counter and registers creator under it (when not null). A number that already
// has a creator keeps its first one.
int TakeResourceType(ResUnitCreator_t creator);

// What the library's resource units do in Build: intern info's name and path identifier (none when null) in the
// resource managers' name table into unit, length 0. 1, or 0 for a null name.
int BuildResourceUnitNames(ResourceUnit& unit, _ResourceUnit_Info* info);

// Runs the load groups in their order. Running it again takes new numbers (for tests of the numbering). rendererGroup
// is the library's join of its renderer parts (JoinRendererParts); the unit tests pass none and install fakes.
void RunMirrolanLoadGroups(void (*rendererGroup)() = nullptr);
