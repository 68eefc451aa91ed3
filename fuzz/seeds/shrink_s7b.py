# Cuts the packets of an .S7B file down to 6 beams of 16 samples around the
# seabed echo (beams 98..103, samples 330..345 of the simulator's 240 x 500),
# with the fuzz target's option byte in front.
import sys
src = open(sys.argv[1], 'rb').read()
beams, samples, first_beam, first_sample = 6, 16, 98, 330
out = bytearray([int(sys.argv[3], 0)])
at = 0
while at < len(src):
    total = int.from_bytes(src[at + 4:at + 7], 'big')
    pkt = src[at:at + total]
    old = int.from_bytes(pkt[72:74], 'big')
    h = bytearray(pkt[:256])
    h[4:7] = (256 + beams * samples).to_bytes(3, 'big')
    h[70:72] = beams.to_bytes(2, 'big')
    h[72:74] = samples.to_bytes(2, 'big')
    out += h
    for b in range(first_beam, first_beam + beams):
        start = 256 + b * old + first_sample
        out += pkt[start:start + samples]
    at += total
open(sys.argv[2], 'wb').write(out)
