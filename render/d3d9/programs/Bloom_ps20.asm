// Bloom: the frame (s0) plus its blur (s1) at texture coordinate 0, saturated.
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t0, s1
add_sat r0, r0, r1
mov oC0, r0
