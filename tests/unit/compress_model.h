// compress_model.h - the rules of grid compression and expansion written
// out plainly, one point at a time and in order, with the library's choices
// where the rules leave the result open: the model that the unit tests and
// the fuzz target compare every table of loops with, bit for bit.
//
// Compression: the extremes of each level over the values that are neither
// missing (1.0e30 or more) nor NaN, with strict comparisons from 1.0e30 and
// -1.0e30; the largest spread of a level; with spread 0 every scale the
// grid's value (or the level's minimum) and every bias 0; in mode 4 scale 1
// and bias 0; else the scale spread / 254 (65534) and the bias the grid
// minimum plus the scale times the truncated step count of the level's
// minimum (clamped into 32 bits, NaN 0), the product rounded to double
// first.  Codes: missing and NaN give 255 (65535); otherwise
// rint((v - gb) * r) with r the single-precision reciprocal of the scale (1
// for scale 0), clamped to 0..254 (0..65534), NaN 0.  Mode 4 keeps the
// values.
//
// Expansion: the missing code gives MISSING, code c gives c x ga + gb in
// double rounded once; in mode 1 a level whose gb/ga lies within -254..0 of
// an integer (below ga x 1e-6) has its values nearer to 0 than that
// threshold raised to it.
#ifndef GRIDCUBE_COMPRESS_MODEL_H
#define GRIDCUBE_COMPRESS_MODEL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "v5d.h"

inline bool model_is_missing(float v) { return static_cast<double>(v) >= 1.0e30; }

struct CompressModel {
    std::vector<float> ga, gb;
    float mn = 0, mx = 0;
    std::vector<unsigned char> packed;  // nr x nc x nl x mode bytes, host order
};

inline CompressModel model_compress(int nr, int nc, int nl, int mode, const std::vector<float> &data) {
    CompressModel r;
    const std::size_t plane = static_cast<std::size_t>(nr) * nc;
    std::vector<float> lmin(nl), lmax(nl);
    float gmin = 1.0e30f, gmax = -1.0e30f;
    for (int k = 0; k < nl; k++) {
        float mn = 1.0e30f, mx = -1.0e30f;
        for (std::size_t i = 0; i < plane; i++) {
            const float v = data[k * plane + i];
            if (model_is_missing(v) || std::isnan(v)) continue;
            if (v < mn) mn = v;
            if (v > mx) mx = v;
        }
        lmin[k] = mn;
        lmax[k] = mx;
        if (mn < gmin) gmin = mn;
        if (mx > gmax) gmax = mx;
    }
    float largest = 0;
    for (int k = 0; k < nl; k++) {
        float s = 0;
        if (!(lmin[k] >= 1.0e30 && lmax[k] <= -1.0e30))
            s = static_cast<float>(static_cast<double>(lmax[k]) - static_cast<double>(lmin[k]));
        if (s > largest) largest = s;
    }
    r.ga.resize(nl);
    r.gb.resize(nl);
    for (int k = 0; k < nl; k++) {
        if (largest == 0) {
            r.ga[k] = gmax == gmin ? gmin : lmin[k];
            r.gb[k] = 0;
        } else if (mode == 4) {
            r.ga[k] = 1;
            r.gb[k] = 0;
        } else {
            const float g = static_cast<float>(largest / (mode == 1 ? 254.0 : 65534.0));
            r.ga[k] = g;
            if (lmin[k] > lmax[k]) {
                r.gb[k] = 0;
            } else {
                const double q = (static_cast<double>(lmin[k]) - gmin) / g;
                std::int64_t n = std::isnan(q)        ? 0
                                 : q >= 2147483647.0  ? INT32_MAX
                                 : q <= -2147483648.0 ? INT32_MIN
                                                      : static_cast<std::int64_t>(q);
                const volatile double step = static_cast<double>(g) * static_cast<double>(n);
                r.gb[k] = static_cast<float>(gmin + step);
            }
        }
    }
    r.mn = gmin;
    r.mx = gmax;
    r.packed.assign(plane * nl * mode, 0);
    for (int k = 0; k < nl; k++) {
        const float rec = r.ga[k] == 0 ? 1.0f : static_cast<float>(1.0 / r.ga[k]);
        for (std::size_t i = 0; i < plane; i++) {
            const std::size_t at = k * plane + i;
            const float v = data[at];
            if (mode == 4) {
                std::memcpy(&r.packed[4 * at], &v, 4);
                continue;
            }
            const unsigned top = mode == 1 ? 255 : 65535;
            unsigned code;
            if (model_is_missing(v) || std::isnan(v)) {
                code = top;
            } else {
                const double x = std::rint((static_cast<double>(v) - r.gb[k]) * static_cast<double>(rec));
                if (x >= 0 && x <= top) {
                    code = static_cast<unsigned>(x) & top;  // the low 8 or 16 bits
                    if (code == top) code = top - 1;
                } else {
                    code = x > top ? top - 1 : 0;  // clamped; NaN gives 0
                }
            }
            if (mode == 1)
                r.packed[at] = static_cast<unsigned char>(code);
            else {
                const std::uint16_t c = static_cast<std::uint16_t>(code);
                std::memcpy(&r.packed[2 * at], &c, 2);
            }
        }
    }
    return r;
}

// Not inlined: the compiler cannot see that a 2-byte grid never takes the
// 4-byte branch.
[[gnu::noinline]] inline std::vector<float> model_expand(int nr, int nc, int nl, int mode, const unsigned char *packed,
                                                         const float *ga, const float *gb) {
    const std::size_t plane = static_cast<std::size_t>(nr) * nc;
    std::vector<float> out(plane * nl);
    for (int k = 0; k < nl; k++) {
        bool near_zero = false;
        float e = 0;
        if (mode == 1) {
            double d = 1, f = 0;
            if (ga[k] > 1.0e-10) {
                const double q = static_cast<double>(gb[k]) / ga[k];
                d = std::floor(q);  // an integer; out of the 32-bit range it stays out of -254..0
                f = q - d;
                e = static_cast<float>(ga[k] * 1.0e-6);
            }
            near_zero = d >= -254 && d <= 0 && e > f;
        }
        for (std::size_t i = 0; i < plane; i++) {
            const std::size_t at = k * plane + i;
            if (mode == 4) {
                std::memcpy(&out[at], &packed[4 * at], 4);
                continue;
            }
            unsigned c;
            if (mode == 1)
                c = packed[at];
            else {
                std::uint16_t c2;
                std::memcpy(&c2, &packed[2 * at], 2);
                c = c2;
            }
            if (c == (mode == 1 ? 255u : 65535u)) {
                out[at] = MISSING;
                continue;
            }
            const volatile double product = static_cast<double>(c) * ga[k];
            const double v = product + gb[k];
            out[at] = near_zero && std::fabs(v) < e ? e : static_cast<float>(v);
        }
    }
    return out;
}

#endif  // GRIDCUBE_COMPRESS_MODEL_H
