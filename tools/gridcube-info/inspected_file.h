// inspected_file.h - one file opened for inspection: the library's record,
// the file's size, the counts of the header that can be trusted, and the
// place of every grid record checked against the size before it is read.
//
// A header can claim anything (a million time steps, negative levels, grids
// that the file is far too short to hold); everything that the inspector
// shows or reads goes through the checked counts and extents here, so that it
// never loops over more than the record can hold and never allocates more than
// the file holds.
#ifndef GRIDCUBE_INFO_INSPECTED_FILE_H
#define GRIDCUBE_INFO_INSPECTED_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "v5d.h"

// The library's messages for one file: each line goes to standard error at
// once as "FILE: line" and is kept for the JSON document.
class FileMessages {
public:
    explicit FileMessages(std::string prefix) : prefix_(std::move(prefix)) {}
    FileMessages(const FileMessages &) = delete;
    FileMessages &operator=(const FileMessages &) = delete;
    ~FileMessages() { finish(); }

    void add(const char *text);  // a piece of text, not always a whole line
    void finish();               // a last line without its line feed
    const std::vector<std::string> &lines() const { return lines_; }
    // The library's message sink that feeds add().
    static void sink(const char *text, void *self) { static_cast<FileMessages *>(self)->add(text); }

private:
    void emit(const std::string &line);
    std::string prefix_;
    std::string pending_;
    std::vector<std::string> lines_;
};

// Where a grid record lies and whether it can be read.
enum class GridPlace {
    Present,   // the whole record lies in the file
    CutShort,  // it begins in the file and ends beyond its end
    Absent,    // it begins at or beyond the end of the file
    BadShape,  // the variable's counts describe no readable grid
};

struct GridExtent {
    GridPlace place = GridPlace::BadShape;
    std::int64_t offset = 0;  // of the record, from the start of the file
    std::int64_t bytes = 0;   // of the record
    std::int64_t points = 0;  // rows x columns x levels
};

class InspectedFile {
public:
    InspectedFile() = default;
    InspectedFile(const InspectedFile &) = delete;
    InspectedFile &operator=(const InspectedFile &) = delete;
    ~InspectedFile();

    // Opens path; false with error() set when it cannot be opened or its
    // header cannot be read.  The library's messages go to messages.
    bool open(const char *path, FileMessages &messages);

    const std::string &error() const { return error_; }
    const v5dstruct &record() const { return *v_; }
    std::int64_t file_bytes() const { return file_bytes_; }

    // Counts that can be trusted: within the record's tables and not negative.
    int times() const { return times_; }
    int vars() const { return vars_; }
    // Whether the variable's level count lies in 1 to MAXLEVELS.
    bool levels_sound(int var) const;
    // Levels of the vertical coordinate system that the variables use (the
    // largest lowest level + level count over the sound variables).
    int system_levels() const { return system_levels_; }
    // What the header claims beyond what can be trusted, one remark a line.
    const std::vector<std::string> &problems() const { return problems_; }

    GridExtent grid_extent(int time, int var) const;
    // Expected and present grid records over the trusted counts.
    std::int64_t grids_expected() const;
    std::int64_t grids_present() const;

    // Reads the packed grid of a present record, and its per-level scales
    // and biases; buffer is made large enough for the codes (float storage,
    // so that 4-byte codes can be used as values where they lie).  Null
    // after the library's message when the read fails.
    const void *read_packed(int time, int var, std::vector<float> &buffer, float ga[MAXLEVELS], float gb[MAXLEVELS]);

private:
    void find_counts();
    v5dstruct *v_ = nullptr;
    std::string error_;
    std::int64_t file_bytes_ = 0;
    int times_ = 0;
    int vars_ = 0;
    int system_levels_ = 0;
    std::vector<std::string> problems_;
};

// The packed size of one grid of var, or -1 when its counts describe none.
std::int64_t packed_bytes(const v5dstruct &v, int var);

#endif
