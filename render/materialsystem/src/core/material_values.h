// How a key of a material file becomes a variable: a string is tried as a 4x4 matrix, then as a texture transform,
// then (first non-blank "[" or "{") as a vector of 1 to 4 numbers ("{}" components are divided by 255), else kept as a
// string; int and float keys make int and float variables; other key types make none. Numbers are decimal only
// ("0x10", "inf" and "nan" are not numbers) whatever the process locale.
#pragma once

class IMaterial;
class IMaterialVariable;
class KeyValues;
class VMatrix;

// A new variable of owner named after key, or nullptr when the key makes none (a bad vector, an unsupported type).
IMaterialVariable* CreateMaterialVarFromKeyValue(IMaterial* owner, KeyValues* key);

// The parts of the string rules, for the tests.
bool ParseMaterialMatrix(const char* text, VMatrix& out);
bool ParseTextureTransform(const char* text, VMatrix& out);
