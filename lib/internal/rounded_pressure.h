/*
 * rounded_pressure.h - the pressure of a level that a file of pressure
 * levels stores as a height.
 *
 * Such a file keeps each level as the height (in km, single precision) that
 * pressure_to_height gives for the pressure written; height_to_pressure of
 * it is close to that pressure but seldom equal (500 mb reads back as
 * 500.00003).  Every reader of this package (the Python package,
 * gridcube-info) shows the level as the decimal with the fewest digits that
 * the stored height still tells apart from its neighbours.
 */
#ifndef V5D_ROUNDED_PRESSURE_H
#define V5D_ROUNDED_PRESSURE_H

namespace v5d_internal {

/* The pressure in mb (hPa) of the level stored as height_km: of the numbers
 * with at most six decimals whose pressure_to_height is exactly height_km,
 * the one with the fewest decimals (nearest the exact inverse among equals),
 * so that a pressure written with up to three decimals reads back as
 * written (500, 850.5, 2.125).  When there is none (a height that no
 * pressure of that precision gives, a NaN or an infinite one), the
 * height_to_pressure value. */
double rounded_pressure(float height_km);

}  // namespace v5d_internal

#endif /* V5D_ROUNDED_PRESSURE_H */
