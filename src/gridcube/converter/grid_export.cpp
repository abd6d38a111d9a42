// grid_export.cpp - loading level files into grids and writing the v5d file.
#include "grid_export.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "converter_messages.h"
#include "level_scan.h"
#include "v5d.h"

namespace {

using VarNameEntry = std::array<char, 10>;
static_assert(sizeof(VarNameEntry) == 10, "names are handed over as char[][10]");

long Count_Files(const FileList *fl) {
    long n = 0;
    for (; fl; fl = fl->next) ++n;
    return n;
}

}  // namespace

std::string Export_Grids(ParserState &ps, const std::string &outputfilename) {
    const HeaderValues &h = ps.header;
    TimeVar *const tv_head = ps.list.tv_head;

    float proj_args[MAXPROJARGS] = {};
    if (h.projection == 0) {
        proj_args[0] = h.north_latitude;
        proj_args[1] = h.west_longitude;
        proj_args[2] = h.latitude_spacing;
        proj_args[3] = h.longitude_spacing;
    }
    float vert_args[MAXVERTARGS] = {};
    if (h.vertical == 0) {
        vert_args[0] = h.bottom_height;
        vert_args[1] = h.height_spacing;
    }

    // The tables hold at least MAXVARS (MAXTIMES) entries and grow with the
    // searches, so a header with more variables or time steps than the
    // library takes is handed over whole and refused by its validation,
    // and nothing is ever stored past a table's end.
    std::vector<int> DataLevels(MAXVARS, 0);
    std::vector<VarNameEntry> varname(MAXVARS, VarNameEntry{});
    for (std::int64_t v = 1; v <= h.numvars; ++v) {
        const TimeVar *tv = Find_TimeVar_With_VarNumber(tv_head, static_cast<int>(v));
        if (!tv) return Format_Message(MSG_NO_VAR_NUMBER, static_cast<int>(v));
        if (v > static_cast<std::int64_t>(DataLevels.size())) {
            DataLevels.push_back(0);
            varname.push_back(VarNameEntry{});
        }
        DataLevels[v - 1] = tv->levels;
        std::copy(std::begin(tv->name), std::end(tv->name), varname[v - 1].begin());
    }
    std::vector<int> timestamp(MAXTIMES, 0), datestamp(MAXTIMES, 0);
    for (std::int64_t t = 1; t <= h.numtimes; ++t) {
        const TimeVar *tv = Find_TimeVar_With_TimeIndex(tv_head, static_cast<int>(t));
        if (!tv) return Format_Message(MSG_NO_TIME_INDEX, static_cast<int>(t));
        if (t > static_cast<std::int64_t>(timestamp.size())) {
            timestamp.push_back(0);
            datestamp.push_back(0);
        }
        timestamp[t - 1] = tv->timestamp;
        datestamp[t - 1] = tv->datestamp;
    }

    if (!v5dCreate(outputfilename.c_str(), h.numtimes, h.numvars, h.DataRows, h.DataCols, DataLevels.data(),
                   reinterpret_cast<const char(*)[10]>(varname.data()), timestamp.data(), datestamp.data(),
                   h.compress, h.projection, proj_args, h.vertical, vert_args))
        return MSG_CREATE_FAILED;

    const int rows = h.DataRows, cols = h.DataCols;
    const std::size_t level_size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    for (TimeVar *tv = tv_head; tv; tv = tv->next) {
        ps.list.curr_tv = tv;
        // The level count of the variable, from its first dataset; none for
        // a var number the file has no place for (v5dWrite refuses those).
        long levels = (tv->var >= 1 && tv->var <= h.numvars) ? DataLevels[tv->var - 1] : 0;
        if (levels < 0) levels = 0;

        // One buffer at a time, with the room of one extra row, column and
        // level that nothing reads.
        const std::size_t size = static_cast<std::size_t>(rows + 1) * static_cast<std::size_t>(cols + 1) *
                                 static_cast<std::size_t>(levels + 1);
        std::unique_ptr<float[]> mem_array(new (std::nothrow) float[size]);
        if (!mem_array) return Format_Message(MSG_GRID_NOMEM, tv->name, tv->time);

        FileList *fl = tv->fl_head;
        for (long k = 0; k < levels; ++k, fl = fl->next) {
            if (!fl)
                return Format_Message(MSG_MISSING_LEVEL_FILE, tv->name, tv->time, k, Count_Files(tv->fl_head));
            ps.list.curr_fl = fl;
            LevelScan scan = Scan_Level_File(fl->filename.c_str(), rows, cols,
                                             mem_array.get() + level_size * static_cast<std::size_t>(k));
            if (!scan.opened) return Format_Message(MSG_CANT_OPEN_LEVEL_FILE, k, fl->filename.c_str());
            if (scan.converted < static_cast<long>(level_size))
                return Format_Message(MSG_SCAN_ERROR, scan.converted / cols, scan.converted % cols, k);
        }
        v5dWrite(tv->time, tv->var, mem_array.get());
    }

    v5dClose();
    Release_Dataset_List(ps.list);
    return {};
}
