// dataset_terms.h - what the numbers of a dataset mean, shared by the text
// description and the JSON document: the names of the projections, vertical
// systems and their arguments, the levels' heights, and the calendar date
// and time of a time step.
#ifndef GRIDCUBE_INFO_DATASET_TERMS_H
#define GRIDCUBE_INFO_DATASET_TERMS_H

#include <string>
#include <string_view>

#include "projection.h"
#include "v5d.h"

// The projections' terms are the library's one table (projection.h).
using v5d_internal::ArgumentTerm;
using v5d_internal::projection_terms;
using v5d_internal::SystemTerms;

SystemTerms vertical_terms(int vertical);

// A corner of the grid and where it lies on the Earth.
struct GridCorner {
    int row = 0, column = 0;  // counted from 0, row 0 at the north edge
    bool placed = false;      // false where the projection places no point
    double latitude = 0;      // degrees north
    double longitude = 0;     // degrees east, in [-180, 180)
};

// The four corners (row 0 column 0, row 0 last column, last row column 0,
// last row last column) of a grid that the projection places on the Earth;
// 0 corners for the generic projection, unknown projections and grids
// without rows or columns.
int grid_corners(const v5dstruct &v, GridCorner corners[4]);

// Height of level k (0-based) of the vertical system, and its unit ("km" or
// "" for the generic system); false for a system outside 0 to 3.
bool level_height(const v5dstruct &v, int k, float *height, const char **unit);
// Pressure in mb of level k, for vertical system 3 only: the shortest
// decimal that gives the stored height again (500, not 500.00003).
bool level_pressure(const v5dstruct &v, int k, float *pressure);

// A time step's stamps as a calendar date and time of day.
struct StepTime {
    bool valid = false;  // false when the stamps name no date from 1900 on
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    const char *weekday = "";
    std::string date_text() const;  // "2026-12-31"
    std::string time_text() const;  // "12:00:00"
};

StepTime step_time(int datestamp, int timestamp);

// A fixed-width text field of the record: the bytes before the first NUL.
std::string_view field_text(const char *field, std::size_t width);

// The shortest text that reads back as the same single-precision number.
std::string float_text(float x);

// Text of the file for a terminal: control characters as \xNN.
std::string display_text(std::string_view text);
#endif
