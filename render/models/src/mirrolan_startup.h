// The join of the renderer's parts inside libMirrolan.so: the layer's devices draw through its OpenGL backend, the
// material system is given the library's shader API, its capability face and its pass recorder, and the studio code is
// given the material system and the device's capability answers. The library entry runs it as the renderer group of the load order; the unit tests, which link the models
// code without the shader API and material system, install their own fakes instead.
#pragma once

void JoinRendererParts();
