// Downsampling and blurring: the position passes through; four texture coordinates are texture coordinate 0
// moved by the offsets in c90 to c93 (.xy).
vs_2_0
dcl_position v0
dcl_texcoord0 v1
mov oPos, v0
add oT0.xy, v1, c90
add oT1.xy, v1, c91
add oT2.xy, v1, c92
add oT3.xy, v1, c93
