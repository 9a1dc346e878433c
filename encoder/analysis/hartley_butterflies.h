// Pieces of the radix-4 fast Hartley transform shared by its plain and its
// vector kernel, so that both compute every value with the same operations
// in the same order.
#pragma once

namespace vorn::hartley {

constexpr float kSqrt2 = 1.41421356f;

// cos and sin of the angle step of each radix-4 pass: pi/8, pi/32, pi/128, pi/512.
constexpr float kTwiddleSeeds[4][2] = {
    {0.9238795f, 0.3826834f},
    {0.9951847f, 0.0980171f},
    {0.9996988f, 0.0245412f},
    {0.9999812f, 0.0061359f},
};

// Rotation of index i of a pass: (c1, s1) for the angle i * step, (c2, s2)
// for twice that angle.
struct Rotation {
    float c1, s1, c2, s2;
};

// Advances (c1, s1) by one angle step and derives the doubled angle.
inline Rotation next_rotation(const Rotation& r, float cos_step, float sin_step) {
    Rotation n;
    n.c1 = r.c1 * cos_step - r.s1 * sin_step;
    n.s1 = r.c1 * sin_step + r.s1 * cos_step;
    n.c2 = 1.0f - 2.0f * n.s1 * n.s1;
    n.s2 = 2.0f * n.s1 * n.c1;
    return n;
}

// Butterfly of the four quarter values at p[0], p[k1], p[2 k1], p[3 k1] whose
// third and fourth inputs are already combined.
inline void quarter_butterfly(float* p, int k1, float c_in, float d_in) {
    const float f1 = p[0] - p[k1];
    const float f0 = p[0] + p[k1];
    p[0] = f0 + c_in;
    p[2 * k1] = f0 - c_in;
    p[k1] = f1 + d_in;
    p[3 * k1] = f1 - d_in;
}

// Indices 0 and k1/2 of the four quarters (A, B, C, D of length k1) of the
// group at fi: rotations by multiples of pi/4.
inline void stage_butterflies(float* fi, int k1) {
    const int k2 = 2 * k1;
    const int k3 = 3 * k1;
    quarter_butterfly(fi, k1, fi[k2] + fi[k3], fi[k2] - fi[k3]);
    float* gi = fi + k1 / 2;
    quarter_butterfly(gi, k1, kSqrt2 * gi[k2], kSqrt2 * gi[k3]);
}

// Paired indices i and k1 - i of the four quarters of the group at fi,
// merged with the rotation r of index i.
inline void rotated_butterfly(float* fi, int k1, int i, const Rotation& r) {
    const int k2 = 2 * k1;
    const int k3 = 3 * k1;
    const int k4 = 4 * k1;
    const float a_lo = fi[i], a_hi = fi[k1 - i];
    const float b_lo = fi[k1 + i], b_hi = fi[k2 - i];
    const float c_lo = fi[k2 + i], c_hi = fi[k3 - i];
    const float d_lo = fi[k3 + i], d_hi = fi[k4 - i];
    // Merge A with B and C with D into the two half-length transforms.
    const float b1 = r.c2 * b_lo + r.s2 * b_hi;
    const float b2 = r.s2 * b_lo - r.c2 * b_hi;
    const float d1 = r.c2 * d_lo + r.s2 * d_hi;
    const float d2 = r.s2 * d_lo - r.c2 * d_hi;
    const float e_i = a_lo + b1;     // even part at i
    const float e_k1pi = a_lo - b1;  // at k1 + i
    const float e_k1mi = a_hi + b2;  // at k1 - i
    const float e_k2mi = a_hi - b2;  // at 2 k1 - i
    const float o_i = c_lo + d1;
    const float o_k1pi = c_lo - d1;
    const float o_k1mi = c_hi + d2;
    const float o_k2mi = c_hi - d2;
    // Merge the even and odd halves.
    const float r_i = r.c1 * o_i + r.s1 * o_k2mi;
    const float r_k2mi = r.c1 * o_k2mi - r.s1 * o_i;
    const float r_k1mi = r.s1 * o_k1mi + r.c1 * o_k1pi;
    const float r_k1pi = r.c1 * o_k1mi - r.s1 * o_k1pi;
    fi[i] = e_i + r_i;
    fi[k2 + i] = e_i - r_i;
    fi[k4 - i] = e_k2mi + r_k2mi;
    fi[k2 - i] = e_k2mi - r_k2mi;
    fi[k1 - i] = e_k1mi + r_k1mi;
    fi[k3 - i] = e_k1mi - r_k1mi;
    fi[k1 + i] = e_k1pi + r_k1pi;
    fi[k3 + i] = e_k1pi - r_k1pi;
}

}  // namespace vorn::hartley
