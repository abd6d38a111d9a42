// grid_export.h - turning the dataset list and the header values into one
// v5d file.
#ifndef GRIDCUBE_GRID_EXPORT_H
#define GRIDCUBE_GRID_EXPORT_H

#include <string>

#include "command_parser.h"

// Derives the file's description (levels and name per variable, stamps per
// time step, projection and vertical arguments), creates the file, loads
// and writes every dataset in list order, closes the file and releases the
// dataset list.  Returns the error message that ends the run, or an empty
// string after a complete export.  After an error the file stays as far as
// it was written and is not closed by the library.
std::string Export_Grids(ParserState &ps, const std::string &outputfilename);

#endif
