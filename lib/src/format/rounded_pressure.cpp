/*
 * rounded_pressure.cpp - the shortest decimal pressure of a stored height
 * (see rounded_pressure.h).
 */
#include "rounded_pressure.h"

#include <cmath>

#include "v5d.h"

namespace v5d_internal {

double rounded_pressure(float height_km) {
    const double fallback = height_to_pressure(height_km);
    if (!std::isfinite(height_km)) return fallback;
    /* The exact inverse of pressure_to_height's form (its factor is the
     * single-precision -7.2), before rounding: the stored height came from a
     * pressure near this one. */
    const double near = 1012.5 * std::exp(static_cast<double>(height_km) / -7.199999809265137);
    if (!(near > 0.0) || !std::isfinite(near)) return fallback;
    double scale = 1.0;
    for (int decimals = 0; decimals <= 6; decimals++, scale *= 10.0) {
        const double n = std::nearbyint(near * scale);
        const double candidates[3] = {n, n - 1.0, n + 1.0};
        for (const double steps : candidates) {
            const double p = steps / scale;
            if (p > 0.0 && pressure_to_height(static_cast<float>(p)) == height_km) return p;
        }
    }
    return fallback;
}

}  // namespace v5d_internal
