// converter_messages.h - every text the converter writes, in one place.
//
// Texts without a conversion are written as they stand; the others are
// printf formats.  Errors go to standard error, the banner, the usage and
// the progress lines to standard output.
#ifndef GRIDCUBE_CONVERTER_MESSAGES_H
#define GRIDCUBE_CONVERTER_MESSAGES_H

// ---- command line and run -------------------------------------------------
inline constexpr char VERSION_TEXT[] = "gridcube version 0.0.1";
inline constexpr char MSG_BANNER[] = "%s, Quillane.\n";
inline constexpr char MSG_USAGE_1[] = "Usage:  gridcube -f <command-file> -o <output-file>\n";
inline constexpr char MSG_USAGE_2[] = "\tuse gridcube -h to display command-file usage\n";
inline constexpr char DEFAULT_OUTPUT_FILE[] = "kytslice.v5d";

inline constexpr char MSG_NO_COMMAND_FILE[] = "ERROR: no command file argument\n";
inline constexpr char MSG_CANT_OPEN_COMMAND_FILE[] = "ERROR: can't open file (%s)\n";
inline constexpr char MSG_READ_ERROR[] = "ERROR: reading file %s, line %ld, (%s)\n";
inline constexpr char MSG_NO_ROWS[] = "ERROR: bad header: \"rows\" not specified\n";
inline constexpr char MSG_NO_COLUMNS[] = "ERROR: bad header: \"columns\" not specified\n";
// Any allocation that fails where no message of its own is given.
inline constexpr char MSG_OUT_OF_MEMORY[] = "ERROR: out of memory\n";

// ---- dataset list ---------------------------------------------------------
inline constexpr char MSG_FILELIST_NOMEM[] = "ERROR: Create_FileList: mem alloc\n";
inline constexpr char MSG_TIMEVAR_NOMEM[] = "ERROR: Create_TimeVar: mem alloc\n";

// ---- command-file parser --------------------------------------------------
inline constexpr char MSG_FOUND_HEADER[] = "DEBUGGER:  found header\n";
inline constexpr char MSG_DATA_BEFORE_HEADER[] = "ERROR: Data found but no header was read\n";
inline constexpr char MSG_ENDDATA_WITHOUT_DATA[] = "ERROR: line %ld: $ENDDATA found but no data section was opened\n";
inline constexpr char MSG_NO_FILES[] = "ERROR: line %ld: incomplete data section : no files specified\n";
inline constexpr char MSG_NO_TIME[] = "ERROR: line %ld: incomplete data section : no time index specified\n";
inline constexpr char MSG_NO_VAR[] = "ERROR: line %ld: incomplete data section : no var index specified\n";
inline constexpr char MSG_NO_NAME[] = "ERROR: line %ld: incomplete data section : no var name specified\n";
inline constexpr char MSG_NO_LEVELS[] = "ERROR: line %ld: incomplete data section : number of levels not specified\n";
inline constexpr char MSG_LEVELS_NOT_FILES[] =
    "ERROR: line %ld: incomplete data section : number of levels not same as number of files\n";

inline constexpr char MSG_NUMTIMES_LE0[] = "ERROR: numtimes parameters <= 0\n";
inline constexpr char MSG_NUMVARS_LE0[] = "ERROR: numvars parameters <= 0\n";
inline constexpr char MSG_ROWS_LE0[] = "ERROR: rows parameters <= 0\n";
inline constexpr char MSG_ROWS_GT_MAX[] = "ERROR: rows (%d) > MAXROWS (%d)\n";
inline constexpr char MSG_COLUMNS_LE0[] = "ERROR: columns parameters <= 0\n";
inline constexpr char MSG_COLUMNS_GT_MAX[] = "ERROR: columnss (%d) > MAXCOLUMNS (%d)\n";
inline constexpr char MSG_COMPRESS_LE0[] = "ERROR: compress parameters <= 0\n";
inline constexpr char MSG_FILE_EMPTY[] = "ERROR: file parameters empty\n";
// A statement whose line goes on past the 1023 characters of one piece.
inline constexpr char MSG_LINE_TOO_LONG[] = "ERROR: line %ld: line too long\n";

inline constexpr char ECHO_NUMTIMES[] = "%d numtimes\n";
inline constexpr char ECHO_NUMVARS[] = "%d numvars\n";
inline constexpr char ECHO_ROWS[] = "%d rows\n";
inline constexpr char ECHO_COLUMNS[] = "%d columns\n";

inline constexpr char MSG_NUMTIMES_SECTION[] = "ERROR: \"numtimes\" statement must be in header section\n";
inline constexpr char MSG_NUMVARS_SECTION[] = "ERROR: \"numvars\" statement must be in header section\n";
inline constexpr char MSG_ROWS_SECTION[] = "ERROR: \"rows\" statement must be in header section\n";
inline constexpr char MSG_COLUMNS_SECTION[] = "ERROR: \"cols\" statement must be in header section\n";
inline constexpr char MSG_COMPRESS_SECTION[] = "ERROR: \"compress\" statement must be in header section\n";
inline constexpr char MSG_PROJECTION_SECTION[] = "ERROR: \"projection\" statement must be in header section\n";
inline constexpr char MSG_NORTH_LATITUDE_SECTION[] = "ERROR: \"north_latitude\" statement must be in header section\n";
inline constexpr char MSG_WEST_LONGITUDE_SECTION[] = "ERROR: \"west_longitude\" statement must be in header section\n";
inline constexpr char MSG_LATITUDE_SPACING_SECTION[] =
    "ERROR: \"latitude_spacing\" statement must be in header section\n";
inline constexpr char MSG_LONGITUDE_SPACING_SECTION[] =
    "ERROR: \"longitude_spacing\" statement must be in header section\n";
inline constexpr char MSG_VERTICAL_SECTION[] = "ERROR: \"vertical\" statement must be in header section\n";
inline constexpr char MSG_BOTTOM_HEIGHT_SECTION[] = "ERROR: \"bottom_height\" statement must be in header section\n";
inline constexpr char MSG_HEIGHT_SPACING_SECTION[] = "ERROR: \"height_spacing\" statement must be in header section\n";
inline constexpr char MSG_NAME_SECTION[] = "ERROR: \"name\" statement must be in data section\n";
inline constexpr char MSG_VAR_SECTION[] = "ERROR: \"var\" statement must be in data section\n";
inline constexpr char MSG_LEVELS_SECTION[] = "ERROR: \"levels\" statement must be in data section\n";
inline constexpr char MSG_TIME_SECTION[] = "ERROR: \"time\" statement must be in data section\n";
inline constexpr char MSG_TIMESTAMP_SECTION[] = "ERROR: \"timestamp\" statement must be in data section\n";
inline constexpr char MSG_DATESTAMP_SECTION[] = "ERROR: \"datestamp\" statement must be in data section\n";
inline constexpr char MSG_FILE_SECTION[] = "ERROR: \"file\" statement must be in data section\n";

// ---- grid loading and export ----------------------------------------------
inline constexpr char MSG_NO_VAR_NUMBER[] = "ERROR: no data set found with var number %d\n";
inline constexpr char MSG_NO_TIME_INDEX[] = "ERROR: no data set found with time index %d\n";
inline constexpr char MSG_CREATE_FAILED[] = "ERROR: error from v5dCreate\n";
inline constexpr char MSG_GRID_NOMEM[] = "ERROR: mem alloc of mem_array for variable (%s) at timestep %d\n";
inline constexpr char MSG_CANT_OPEN_LEVEL_FILE[] = "ERROR: can't open file ptr %ld (name=%s)\n";
// The same for a level file that opens but is no file to read (a
// directory), with the system's reason.
inline constexpr char MSG_CANT_OPEN_LEVEL_FILE_REASON[] = "ERROR: can't open file ptr %ld (name=%s) (%s)\n";
inline constexpr char MSG_SCAN_ERROR[] = "ERROR: fscanf error row %ld, col %ld level %ld\n";
inline constexpr char MSG_MISSING_LEVEL_FILE[] =
    "ERROR: variable (%s) at timestep %d has no file for level %ld (%ld files given)\n";
// An output file that is one of the run's inputs, refused before it is
// created: the output's name and the input's.
inline constexpr char MSG_OUTPUT_IS_COMMAND_FILE[] =
    "ERROR: output file (%s) is the same file as the command file (%s)\n";
inline constexpr char MSG_OUTPUT_IS_LEVEL_FILE[] = "ERROR: output file (%s) is the same file as the level file (%s)\n";
// A grid write or the final header rewrite that the system refused: the
// output file and the system's reason.
inline constexpr char MSG_WRITE_FAILED[] = "ERROR: can't write file %s (%s)\n";
// The same when the library failed and the system gave no reason: the
// operation that failed (its own message says more).
inline constexpr char MSG_WRITE_FAILED_NO_REASON[] = "ERROR: can't write file %s (%s failed)\n";

#endif
