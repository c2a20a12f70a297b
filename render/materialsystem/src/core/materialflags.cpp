/*
 * Gives the "$flags" bits their names by position: index 4 is "$vertexcolor" for 1 << 4, so
 * entries must keep the enum's order and a new flag changes enum, count and table together.
 */
#include "materialflags.h"

const char* const g_MaterialFlagNames[kMaterialFlagCount] = {
    "$debug",        "$no_fullbright",
    "$no_draw",      "$use_in_fillrate_mode",
    "$vertexcolor",  "$vertexalpha",
    "$selfillum",    "$additive",
    "$alphatest",    "$multipass",
    "$znearer",      "$model",
    "$flat",         "$nocull",
    "$nofog",        "$ignorez",
    "$decal",        "$envmapsphere",
    "$noalphamod",   "$envmapcameraspace",
    "$nooverbright", "$basealphaenvmapmask",
    "$translucent",  "$normalmapalphaenvmapmask",
    "$softwareskin", "$opaquetexture",
    "$envmapmode",
};
