// Downsampling and blurring: the mean of four bilinear taps of s0 (each weighing 1/4); for a downsample the
// sixteen texels they straddle weigh 1/16 each.
ps_2_0
def c1, 0.25, 0.25, 0.25, 0.25
dcl t0.xy
dcl t1.xy
dcl t2.xy
dcl t3.xy
dcl_2d s0
texld r0, t0, s0
texld r1, t1, s0
texld r2, t2, s0
texld r3, t3, s0
add r0, r0, r1
add r0, r0, r2
add r0, r0, r3
mul r0, r0, c1
mov oC0, r0
