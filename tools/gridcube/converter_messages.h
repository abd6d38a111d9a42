// converter_messages.h - every text the converter writes, in one place.
//
// These texts are pinned: scripts and users match them, and the tests hold
// them byte for byte.  Keep each exactly as it stands, its spelling, spacing
// and typos included ("mem alloc", "fscanf error" for a level file that the
// converter reads without fscanf, the names of functions that no longer
// exist); a new message is a new constant.
//
// Texts without a conversion are written as they stand; the others are
// printf formats.  Errors go to standard error, the banner, the usage and
// the echo lines to standard output, the progress line to standard error.
#ifndef GRIDCUBE_CONVERTER_MESSAGES_H
#define GRIDCUBE_CONVERTER_MESSAGES_H

// ---- command line and run -------------------------------------------------
inline constexpr char kVersionText[] = "gridcube version 0.0.1";
inline constexpr char kBanner[] = "%s, Quillane.\n";
inline constexpr char kUsage1[] = "Usage:  gridcube -f <command-file> -o <output-file>\n";
inline constexpr char kUsage2[] = "\tuse gridcube -h to display command-file usage\n";
inline constexpr char kDefaultOutputFile[] = "kytslice.v5d";

inline constexpr char kNoCommandFile[] = "ERROR: no command file argument\n";
inline constexpr char kCantOpenCommandFile[] = "ERROR: can't open file (%s)\n";
inline constexpr char kReadError[] = "ERROR: reading file %s, line %ld, (%s)\n";
inline constexpr char kNoRows[] = "ERROR: bad header: \"rows\" not specified\n";
inline constexpr char kNoColumns[] = "ERROR: bad header: \"columns\" not specified\n";
// Any allocation that fails where no message of its own is given.
inline constexpr char kOutOfMemory[] = "ERROR: out of memory\n";

// ---- dataset list ---------------------------------------------------------
inline constexpr char kFilelistNomem[] = "ERROR: Create_FileList: mem alloc\n";
inline constexpr char kTimevarNomem[] = "ERROR: Create_TimeVar: mem alloc\n";

// ---- command-file parser --------------------------------------------------
inline constexpr char kFoundHeader[] = "DEBUGGER:  found header\n";
inline constexpr char kDataBeforeHeader[] = "ERROR: Data found but no header was read\n";
inline constexpr char kEnddataWithoutData[] = "ERROR: line %ld: $ENDDATA found but no data section was opened\n";
inline constexpr char kNoFiles[] = "ERROR: line %ld: incomplete data section : no files specified\n";
inline constexpr char kNoTime[] = "ERROR: line %ld: incomplete data section : no time index specified\n";
inline constexpr char kNoVar[] = "ERROR: line %ld: incomplete data section : no var index specified\n";
inline constexpr char kNoName[] = "ERROR: line %ld: incomplete data section : no var name specified\n";
inline constexpr char kNoLevels[] = "ERROR: line %ld: incomplete data section : number of levels not specified\n";
inline constexpr char kLevelsNotFiles[] =
    "ERROR: line %ld: incomplete data section : number of levels not same as number of files\n";

inline constexpr char kNumtimesLe0[] = "ERROR: numtimes parameters <= 0\n";
inline constexpr char kNumvarsLe0[] = "ERROR: numvars parameters <= 0\n";
inline constexpr char kRowsLe0[] = "ERROR: rows parameters <= 0\n";
inline constexpr char kRowsGtMax[] = "ERROR: rows (%d) > MAXROWS (%d)\n";
inline constexpr char kColumnsLe0[] = "ERROR: columns parameters <= 0\n";
inline constexpr char kColumnsGtMax[] = "ERROR: columnss (%d) > MAXCOLUMNS (%d)\n";
inline constexpr char kCompressLe0[] = "ERROR: compress parameters <= 0\n";
inline constexpr char kFileEmpty[] = "ERROR: file parameters empty\n";
// A statement whose line goes on past the 1023 characters of one piece.
inline constexpr char kLineTooLong[] = "ERROR: line %ld: line too long\n";

inline constexpr char kEchoNumtimes[] = "%d numtimes\n";
inline constexpr char kEchoNumvars[] = "%d numvars\n";
inline constexpr char kEchoRows[] = "%d rows\n";
inline constexpr char kEchoColumns[] = "%d columns\n";

inline constexpr char kNumtimesSection[] = "ERROR: \"numtimes\" statement must be in header section\n";
inline constexpr char kNumvarsSection[] = "ERROR: \"numvars\" statement must be in header section\n";
inline constexpr char kRowsSection[] = "ERROR: \"rows\" statement must be in header section\n";
inline constexpr char kColumnsSection[] = "ERROR: \"cols\" statement must be in header section\n";
inline constexpr char kCompressSection[] = "ERROR: \"compress\" statement must be in header section\n";
inline constexpr char kProjectionSection[] = "ERROR: \"projection\" statement must be in header section\n";
inline constexpr char kNorthLatitudeSection[] = "ERROR: \"north_latitude\" statement must be in header section\n";
inline constexpr char kWestLongitudeSection[] = "ERROR: \"west_longitude\" statement must be in header section\n";
inline constexpr char kLatitudeSpacingSection[] = "ERROR: \"latitude_spacing\" statement must be in header section\n";
inline constexpr char kLongitudeSpacingSection[] = "ERROR: \"longitude_spacing\" statement must be in header section\n";
inline constexpr char kVerticalSection[] = "ERROR: \"vertical\" statement must be in header section\n";
inline constexpr char kBottomHeightSection[] = "ERROR: \"bottom_height\" statement must be in header section\n";
inline constexpr char kHeightSpacingSection[] = "ERROR: \"height_spacing\" statement must be in header section\n";
inline constexpr char kNameSection[] = "ERROR: \"name\" statement must be in data section\n";
inline constexpr char kVarSection[] = "ERROR: \"var\" statement must be in data section\n";
inline constexpr char kLevelsSection[] = "ERROR: \"levels\" statement must be in data section\n";
inline constexpr char kTimeSection[] = "ERROR: \"time\" statement must be in data section\n";
inline constexpr char kTimestampSection[] = "ERROR: \"timestamp\" statement must be in data section\n";
inline constexpr char kDatestampSection[] = "ERROR: \"datestamp\" statement must be in data section\n";
inline constexpr char kFileSection[] = "ERROR: \"file\" statement must be in data section\n";

// ---- grid loading and export ----------------------------------------------
inline constexpr char kNoVarNumber[] = "ERROR: no data set found with var number %d\n";
inline constexpr char kNoTimeIndex[] = "ERROR: no data set found with time index %d\n";
inline constexpr char kCreateFailed[] = "ERROR: error from v5dCreate\n";
inline constexpr char kGridNomem[] = "ERROR: mem alloc of mem_array for variable (%s) at timestep %d\n";
inline constexpr char kCantOpenLevelFile[] = "ERROR: can't open file ptr %ld (name=%s)\n";
// The same for a level file that opens but is no file to read (a
// directory), with the system's reason.
inline constexpr char kCantOpenLevelFileReason[] = "ERROR: can't open file ptr %ld (name=%s) (%s)\n";
inline constexpr char kScanError[] = "ERROR: fscanf error row %ld, col %ld level %ld\n";
inline constexpr char kMissingLevelFile[] =
    "ERROR: variable (%s) at timestep %d has no file for level %ld (%ld files given)\n";
// An output file that is one of the run's inputs, refused before it is
// created: the output's name and the input's.
inline constexpr char kOutputIsCommandFile[] = "ERROR: output file (%s) is the same file as the command file (%s)\n";
inline constexpr char kOutputIsLevelFile[] = "ERROR: output file (%s) is the same file as the level file (%s)\n";
// A grid write or the final header rewrite that the system refused: the
// output file and the system's reason.
inline constexpr char kWriteFailed[] = "ERROR: can't write file %s (%s)\n";
// The same when the library failed and the system gave no reason: the
// operation that failed (its own message says more).
inline constexpr char kWriteFailedNoReason[] = "ERROR: can't write file %s (%s failed)\n";

// ---- the progress line (standard error, on a terminal only) ---------------
// Erases the line the cursor is on.
inline constexpr char kEraseLine[] = "\r\033[K";
// The erase, datasets written of all, MB of level files read, MB/s, and the
// time left as minutes:seconds (or the text for none yet).
inline constexpr char kProgressLine[] = "%sgridcube: %ld/%ld datasets, %.1f MB read, %.1f MB/s, %s left";
inline constexpr char kProgressTimeLeft[] = "%ld:%02ld";
inline constexpr char kProgressNoTimeLeft[] = "--:--";

#endif
