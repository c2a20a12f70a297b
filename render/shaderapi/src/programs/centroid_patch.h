// The centroid workaround on a pixel shader 2.0 token stream: every texture-coordinate declaration whose register's
// bit is set in the mask gets the centroid modifier.
#pragma once

#include <cstdint>
#include <vector>

// Patches tokens in place (a stream that does not begin with the ps_2_0 version token is left alone). The walk stays
// inside the stream and stops at the end token; false when the stream ends before its end token or an instruction
// runs past it (the stream is then malformed and partly patched).
bool PatchCentroidSampling(std::vector<uint32_t>& tokens, uint32_t mask);
