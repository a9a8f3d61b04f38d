#!/usr/bin/env python3
"""Reference values of the long-distance angle table, by exact arithmetic.

For every draw value v from 0 to 32767 the angle is the double
(v / 32767.0) * 6.283185, formed as the model forms it. Its cosine and sine
are computed here in fixed point with 320 fraction bits (pi by Machin's
formula, the Taylor series after reduction by multiples of pi/2), far beyond
any rounding boundary of a double, and rounded to the nearest double.
Prints a 64-bit FNV-1a digest over the bit patterns of cos then sin of each
angle in turn (each as 8 little-endian bytes), which the unit tests pin, and
the values at a few angles.
"""
import struct
from fractions import Fraction

BITS = 320
ONE = 1 << BITS


def arctan_inv(n):
    # arctan(1/n) in fixed point
    total, term, k, sign = 0, ONE // n, 1, 1
    n2 = n * n
    while term:
        total += sign * (term // k)
        term //= n2
        k += 2
        sign = -sign
    return total


PI = 4 * (4 * arctan_inv(5) - arctan_inv(239))
HALF_PI = PI // 2


def cos_sin_fixed(r):
    # cos and sin of r (fixed point, |r| <= pi/4 or a little more)
    c, s = 0, 0
    term = ONE  # r^k / k!
    k = 0
    while term:
        if k % 4 == 0:
            c += term
        elif k % 4 == 1:
            s += term
        elif k % 4 == 2:
            c -= term
        else:
            s -= term
        k += 1
        term = term * r // ONE // k
    return c, s


def angle_cos_sin(x):
    fx = Fraction(x)
    xf = fx.numerator * ONE // fx.denominator
    k = (xf + HALF_PI // 2) // HALF_PI
    r = xf - k * HALF_PI
    c, s = cos_sin_fixed(r)
    k %= 4
    if k == 1:
        c, s = -s, c
    elif k == 2:
        c, s = -c, -s
    elif k == 3:
        c, s = s, -c
    return float(Fraction(c, ONE)), float(Fraction(s, ONE))


def main():
    digest = 0xCBF29CE484222325
    samples = {}
    for v in range(32768):
        x = (v / 32767.0) * 6.283185
        c, s = angle_cos_sin(x)
        if c == 0.0:
            c = 0.0
        if s == 0.0:
            s = 0.0
        for value in (c, s):
            for byte in struct.pack("<d", value):
                digest ^= byte
                digest = (digest * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        if v in (0, 1, 8192, 16383, 16384, 32767):
            samples[v] = (c.hex(), s.hex())
    print("digest 0x%016x" % digest)
    for v, (c, s) in samples.items():
        print(v, c, s)


if __name__ == "__main__":
    main()
