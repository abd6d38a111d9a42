// grid_export.cpp - the file's description, creating and closing the v5d
// file around the loading of every dataset.
#include "grid_export.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "converter_messages.h"
#include "grid_loading.h"
#include "v5d_private.h"

static_assert(sizeof(VarNameEntry) == 10, "names are handed over as char[][10]");

std::string assemble_description(const ParserState &ps, FileDescription &d) {
    const HeaderValues &h = ps.header;
    Dataset *const first_dataset = ps.list.first_dataset;

    std::fill(std::begin(d.proj_args), std::end(d.proj_args), 0.0f);
    if (h.projection == 0) {
        d.proj_args[0] = h.north_latitude;
        d.proj_args[1] = h.west_longitude;
        d.proj_args[2] = h.latitude_spacing;
        d.proj_args[3] = h.longitude_spacing;
    }
    std::fill(std::begin(d.vert_args), std::end(d.vert_args), 0.0f);
    if (h.vertical == 0) {
        d.vert_args[0] = h.bottom_height;
        d.vert_args[1] = h.height_spacing;
    }

    // One walk of the list finds the first dataset of every number that can
    // have one; a number beyond the list's length has none.
    const long count = count_datasets(first_dataset);
    d.data_levels.assign(MAXVARS, 0);
    d.varname.assign(MAXVARS, VarNameEntry{});
    const std::vector<Dataset *> by_var =
        index_first_datasets(first_dataset, &Dataset::var, std::min<long>(h.numvars, count));
    for (std::int64_t v = 1; v <= h.numvars; ++v) {
        const Dataset *tv = v <= static_cast<std::int64_t>(by_var.size()) ? by_var[v - 1] : nullptr;
        if (!tv) return format_message(kNoVarNumber, static_cast<int>(v));
        if (v > static_cast<std::int64_t>(d.data_levels.size())) {
            d.data_levels.push_back(0);
            d.varname.push_back(VarNameEntry{});
        }
        d.data_levels[v - 1] = tv->levels;
        std::copy(std::begin(tv->name), std::end(tv->name), d.varname[v - 1].begin());
    }
    d.timestamp.assign(MAXTIMES, 0);
    d.datestamp.assign(MAXTIMES, 0);
    const std::vector<Dataset *> by_time =
        index_first_datasets(first_dataset, &Dataset::time, std::min<long>(h.numtimes, count));
    for (std::int64_t t = 1; t <= h.numtimes; ++t) {
        const Dataset *tv = t <= static_cast<std::int64_t>(by_time.size()) ? by_time[t - 1] : nullptr;
        if (!tv) return format_message(kNoTimeIndex, static_cast<int>(t));
        if (t > static_cast<std::int64_t>(d.timestamp.size())) {
            d.timestamp.push_back(0);
            d.datestamp.push_back(0);
        }
        d.timestamp[t - 1] = tv->timestamp;
        d.datestamp[t - 1] = tv->datestamp;
    }
    return {};
}

std::string write_failure_message(const std::string &outputfilename, int err, const char *operation) {
    if (err != 0) return format_message(kWriteFailed, outputfilename.c_str(), std::strerror(err));
    // A write that came short sets no errno.  On a regular file only the
    // file-size limit or a full device cuts a write short, and the file
    // shows which; any other failure without a reason is the library's own
    // refusal, which its message has told.
    struct stat st;
    if (stat(outputfilename.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
            return format_message(kWriteFailed, outputfilename.c_str(), std::strerror(EFBIG));
        struct statvfs fs;
        if (statvfs(outputfilename.c_str(), &fs) == 0 && (fs.f_bavail == 0 || fs.f_bfree == 0))
            return format_message(kWriteFailed, outputfilename.c_str(), std::strerror(ENOSPC));
    }
    return format_message(kWriteFailedNoReason, outputfilename.c_str(), operation);
}

std::string load_failure_message(const LoadFailure &f, const std::string &outputfilename) {
    using Kind = LoadFailure::Kind;
    switch (f.kind) {
    case Kind::kNone: break;
    case Kind::kLevelFileMissing:
        return format_message(kMissingLevelFile, f.dataset->name, f.dataset->time, f.level,
                              count_level_files(f.dataset));
    case Kind::kLevelFileNotOpened:
        if (f.error == EISDIR)
            return format_message(kCantOpenLevelFileReason, f.level, f.file->filename.c_str(), std::strerror(f.error));
        return format_message(kCantOpenLevelFile, f.level, f.file->filename.c_str());
    case Kind::kLevelUnreadable: return format_message(kScanError, f.row, f.column, f.level);
    case Kind::kLibraryWriteFailed: return write_failure_message(outputfilename, f.error, f.operation);
    }
    return {};
}

std::string export_grids(ParserState &ps, const std::string &outputfilename, const std::string &commandfilename,
                         const InputIdentity &command_file) {
    const HeaderValues &h = ps.header;
    FileDescription d;
    std::string error = assemble_description(ps, d);
    if (!error.empty()) return error;
    error = output_overlap_message(outputfilename, commandfilename, command_file, ps.list.first_dataset, d.data_levels,
                                   h.numvars);
    if (!error.empty()) return error;

    errno = 0;
    const int created =
        v5dCreate(outputfilename.c_str(), h.numtimes, h.numvars, h.data_rows, h.data_cols, d.data_levels.data(),
                  reinterpret_cast<const char(*)[10]>(d.varname.data()), d.timestamp.data(), d.datestamp.data(),
                  h.compress, h.projection, d.proj_args, h.vertical, d.vert_args);
    const int create_err = errno;
    if (!created) {
        // The file opened and its header could not be written (a full
        // device, a FIFO that cannot seek, the file-size limit): the
        // system's reason, as for any write.  A refused description or a
        // failed open keeps the library's lines and the plain message.
        const v5dstruct *simple = v5d_internal::simple_dataset();
        if (simple && simple->FileDesc >= 0) return write_failure_message(outputfilename, create_err, "v5dCreate");
        return kCreateFailed;
    }

    const LoadFailure failure = load_and_write_grids(ps.list.first_dataset, h, d.data_levels, scan_thread_count());
    if (failure.failed()) return load_failure_message(failure, outputfilename);

    errno = 0;
    const int closed = v5dClose();
    const int err = errno;
    if (!closed) return write_failure_message(outputfilename, err, "v5dClose");
    release_dataset_list(ps.list);
    return {};
}
