// Fuzz target: the Fortran-callable operations as a Fortran program calls
// them, driven by the input as a sequence of calls with their arguments, on
// files of a work folder of its own (fuzz_support.h).  Every array handed
// over is allocated with exactly the entries the call's contract gives it
// (nl(numvars), times(numtimes), data(nr, nc, nl) of the current dataset, a
// CHARACTER*10 name per variable, ...), so that the sanitizers see any read
// beyond them.  Like a well-behaved program, a create or update is preceded
// by v5dclose_ when a dataset is current, and the input ends with one.
//
// Input: a sequence of calls; each starts with an operation byte (modulo 12)
// and takes the bytes it needs after it (zeros once the input is used up).
//   0 v5dcreate_        name, numtimes, numvars, nr, nc, nl mode [levels],
//                       name mode, stamp patches, compressmode, projection,
//                       proj_args patches, vertical, vert_args patches
//   1 v5dcreatesimple_  name, numtimes, numvars, nr, nc, nl, name mode,
//                       stamp patches, a mask of the six reals to replace
//   2 v5dsetlowlev_     one level per variable of the current dataset
//   3 v5dsetunits_      var, units choice
//   4 v5dwrite_         time, var, grid values (written only when the grid
//                       of the current dataset has at most 2^18 points)
//   5 v5dmcfile_        time, var, mcfile, mcgrid
//   6 v5dclose_
//   7 v5dupdate_        name
//   8 v5dupdatetimes_   numtimes, stamp patches
//   9 raw file          length byte L: the next 8 L bytes become "r.v5d"
//  10 truncate          name, length byte L: the file is cut to 64 L bytes
//  11 read back         name: v5dOpenFile, every grid read, closed
// Numbers: a byte below 224 gives a small value of the kind (counts 1..4,
// rows and columns 2..9, levels 1..4, indices 0..5, reals -5..14.5 in
// halves); the bytes from 224 pick an edge value of the kind (0, -1, the
// limits and one past them, the 32-bit extremes, 1.0e30 and its neighbour,
// NaN, infinities, four raw bytes).  Defaults make every other argument
// valid: stamps one hour apart, names V1, V2, ..., the projection and
// vertical arguments of a sound dataset; patches replace entries of them.
//
// Checks: after a v5dwrite_ that gave 1 into a file that this input created
// or updated and did not cut or overwrite, the grid reads back through
// v5dOpenFile as written (check_grid); after a v5dclose_ that gave 1 for such
// a file, v5dOpenFile reads it back with the counts, sizes and names of the
// record that was closed.  At the end no dataset is
// current and the open descriptors are those before the input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_entry.h"
#include "fuzz_support.h"
#include "v5d.h"
#include "v5d_private.h"

using namespace v5d_internal;

namespace {

using namespace fuzz_support;

constexpr int kMaxCalls = 64;
constexpr std::int64_t kGridBudget = 1 << 16;   // points of one grid written
constexpr std::int64_t kInputBudget = 1 << 18;  // points written or read per input
constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

struct Bytes {
    const uint8_t *p, *end;
    bool done() const { return p >= end; }
    uint8_t next() { return p < end ? *p++ : 0; }
    std::uint32_t raw4() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | next();
        return v;
    }
};

template <std::size_t N>
int Pick(Bytes &in, int small_base, int small_span, const int (&edges)[N]) {
    const uint8_t b = in.next();
    if (b < 224) return small_base + b % small_span;
    if (b == 255) return static_cast<int>(in.raw4());
    return edges[(b - 224) % N];
}

// At most MAXTIMES + 1: v5dcreate_ reads times(numtimes) whatever its value.
int count_times(Bytes &in) {
    static const int edges[] = {0, -1, 2, 3, MAXTIMES - 1, MAXTIMES, MAXTIMES + 1, 8};
    return std::min(Pick(in, 1, 4, edges), MAXTIMES + 1);
}
int count_vars(Bytes &in) {
    static const int edges[] = {0, -1, MAXVARS - 1, MAXVARS, MAXVARS + 1, kMax, kMin, 6};
    return Pick(in, 1, 4, edges);
}
int Size(Bytes &in) {
    static const int edges[] = {0, 1, -1, 2, MAXROWS - 1, MAXROWS, MAXROWS + 1, kMax, kMin, 40};
    return Pick(in, 2, 8, edges);
}
int Levels(Bytes &in) {
    static const int edges[] = {0, -1, MAXLEVELS - 1, MAXLEVELS, MAXLEVELS + 1, kMax, kMin, 10};
    return Pick(in, 1, 4, edges);
}
int Index(Bytes &in) {
    static const int edges[] = {-1,          kMin,  kMax,  MAXTIMES, MAXTIMES + 1, MAXVARS,
                                MAXVARS + 1, 65535, 65536, -32768,   32768,        1000000};
    return Pick(in, 0, 6, edges);
}
// Whole numbers for stamps: HHMMSS and YYDDD forms and their faults.
int Stamp(Bytes &in) {
    static const int edges[] = {-1, kMin, kMax, 235959, 240000, 99365, 1999365, 0, 86400, 5961, 1900001};
    return Pick(in, 0, 3, edges);
}

float Real(Bytes &in) {
    const uint8_t b = in.next();
    if (b < 224) return static_cast<float>(b % 40) * 0.5f - 5.0f;
    if (b == 255) {
        const std::uint32_t bits = in.raw4();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // clang-format off
    static const float edges[] = {
        0.0f, -0.0f, 1.0e30f, std::nextafter(1.0e30f, 0.0f), 1.0e35f,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::denorm_min(), 1.0e-6f, 90.0f, -90.0f, 180.0f, -180.0f,
        1000.0f, 850.0f, 1.0e-7f, -1.0e30f, 1013.25f, 1.0e20f, -1.0f, 0.5f, 360.0f, 100.0f,
        -100.0f, 1.0e6f, 2.0f, 3.0f, 4.0f, 50.0f};
    // clang-format on
    return edges[(b - 224) % (sizeof edges / sizeof edges[0])];
}

// A Fortran string of exactly its length: no NUL after it unless chosen.
std::vector<char> fortran_string(const std::string &text, std::size_t length) {
    std::vector<char> s(length, ' ');
    std::memcpy(s.data(), text.data(), std::min(text.size(), length));
    return s;
}

std::vector<char> file_name(Bytes &in, std::string &plain) {
    switch (in.next() % 8) {
    case 0: plain = "a.v5d"; return fortran_string("a.v5d", 100);
    case 1: plain = "b.v5d"; return fortran_string("b.v5d", 40);
    case 2: plain = "r.v5d"; return fortran_string("r.v5d", 100);
    case 3: plain = ""; return fortran_string(" a.v5d", 100);
    case 4: plain = "nodir/x.v5d"; return fortran_string("nodir/x.v5d", 100);
    case 5: plain = "a.v5d"; return {'a', '.', 'v', '5', 'd', '\0'};  // from C
    case 6: plain = std::string(99, 'n'); return fortran_string(plain, 99);
    default: plain = "a.v5d"; return fortran_string("a.v5d junk", 120);
    }
}

std::vector<char> Units(Bytes &in) {
    switch (in.next() % 6) {
    case 0: return fortran_string("K", 20);
    case 1: return fortran_string("m/s", 19);
    case 2: return fortran_string(std::string(25, 'u'), 25);
    case 3: return fortran_string(std::string(19, 'u'), 19);
    case 4: return fortran_string(" K", 20);
    default: return {'g', '/', 'k', 'g', '\0'};
    }
}

// CHARACTER*10 names V1, V2, ..., then one patched by the mode byte.
std::vector<char> var_names(Bytes &in, int numvars) {
    const int n = std::clamp(numvars, 0, MAXVARS);
    std::vector<char> names(static_cast<std::size_t>(std::max(n, 1)) * 10, ' ');
    for (int i = 0; i < n; ++i) {
        char v[12];
        const int length = std::snprintf(v, sizeof v, "V%d", i + 1);
        std::memcpy(&names[static_cast<std::size_t>(i) * 10], v, static_cast<std::size_t>(length));
    }
    const uint8_t mode = in.next();
    if (mode < 128 || n == 0) return names;
    static const char *const unusual[] = {"          ",  "TEMPERATUR", " T        ",
                                          "T\0        ", "ABCDEFGHIJ", "V1        "};
    const int which = in.next() % n;
    std::memcpy(&names[static_cast<std::size_t>(which) * 10], unusual[mode % 6], 10);
    return names;
}

// Stamps one hour apart from 1 January 1990, then up to three patches.
void Stamps(Bytes &in, int numtimes, std::vector<int> &times, std::vector<int> &dates) {
    const int n = std::clamp(numtimes, 0, MAXTIMES + 1);
    times.assign(static_cast<std::size_t>(std::max(n, 1)), 0);
    dates.assign(times.size(), 0);
    for (int i = 0; i < n; ++i) {
        times[static_cast<std::size_t>(i)] = (i % 24) * 10000;
        dates[static_cast<std::size_t>(i)] = 90001 + i / 24;
    }
    for (int k = in.next() % 4; k > 0; --k) {
        const std::size_t at = in.next() % times.size();
        if (in.next() & 1)
            times[at] = Stamp(in);
        else
            dates[at] = Stamp(in);
    }
}

// Arguments of a sound dataset for each projection and vertical system.
void default_projection(int projection, float *a) {
    static const float args[6][7] = {{50, 10, 1, 1, 0, 0, 0},      {50, 10, 1, 1, 0, 0, 0},
                                     {30, 60, -10, 5, 100, 50, 0}, {90, 100, 5, 5, 100, 0, 0},
                                     {50, 10, 1, 1, 45, 0, 10},    {40, 100, 100, 100, 0, 0, 0}};
    if (projection >= 0 && projection <= 5) std::memcpy(a, args[projection], sizeof args[0]);
}

void default_vertical(int vertical, float *a) {
    for (int i = 0; i < MAXVERTARGS; ++i) {
        switch (vertical) {
        case 0:
        case 1: a[i] = i == 0 ? 0.0f : (i == 1 ? 1.0f : 0.0f); break;
        case 2: a[i] = static_cast<float>(i) * 0.5f; break;
        case 3: a[i] = 1000.0f - 9.0f * static_cast<float>(i); break;
        default: a[i] = 0.0f;
        }
    }
}

template <typename T>
void Patch(Bytes &in, std::vector<T> &table, T (*value)(Bytes &)) {
    for (int k = in.next() % 4; k > 0; --k) {
        const uint8_t b = in.next();
        const std::size_t at = (b & 0x80) ? b % table.size() : b % 8 % table.size();
        table[at] = value(in);
    }
}

struct Session {
    Bytes in;
    std::string current;    // file of the current dataset, when open for writing
    bool tampered = false;  // that file was cut or overwritten meanwhile
    std::int64_t budget = kInputBudget;

    // What a file closed with 1 must read back as.
    struct Shape {
        int NumTimes, NumVars, Nr, Nc, CompressMode;
        int Nl[MAXVARS];
        char VarName[MAXVARS][10];
    };

    void close_current() {
        if (simple_current == nullptr) return;
        const bool check = !current.empty() && !tampered && simple_current->Mode == 'w';
        Shape before{simple_current->NumTimes,
                     simple_current->NumVars,
                     simple_current->Nr,
                     simple_current->Nc,
                     simple_current->CompressMode,
                     {},
                     {}};
        std::memcpy(before.Nl, simple_current->Nl, sizeof before.Nl);
        std::memcpy(before.VarName, simple_current->VarName, sizeof before.VarName);
        const int ok = v5dclose_();
        if (ok && check) check_readable(before);
        current.clear();
        tampered = false;
    }

    void check_readable(const Shape &closed) {
        v5dstruct *v = v5dOpenFile(current.c_str(), nullptr);
        if (v == nullptr) Fault("%s closed with 1 does not open", current.c_str());
        if (v->NumTimes != closed.NumTimes || v->NumVars != closed.NumVars || v->Nr != closed.Nr ||
            v->Nc != closed.Nc || v->CompressMode != closed.CompressMode)
            Fault("%s reads back %d times %d vars %dx%d mode %d, closed with %d %d %dx%d %d", current.c_str(),
                  v->NumTimes, v->NumVars, v->Nr, v->Nc, v->CompressMode, closed.NumTimes, closed.NumVars, closed.Nr,
                  closed.Nc, closed.CompressMode);
        for (int i = 0; i < v->NumVars && i < MAXVARS; ++i)
            if (v->Nl[i] != closed.Nl[i] || std::strncmp(v->VarName[i], closed.VarName[i], 10) != 0)
                Fault("%s reads back variable %d otherwise than it was closed", current.c_str(), i);
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }

    void Create() {
        std::string plain;
        const std::vector<char> name = file_name(in, plain);
        const int numtimes = count_times(in), numvars = count_vars(in);
        const int nr = Size(in), nc = Size(in);
        const int n = std::clamp(numvars, 1, MAXVARS);
        std::vector<int> nl(static_cast<std::size_t>(n), 0);
        const uint8_t nl_mode = in.next();
        const int all = Levels(in);
        for (int i = 0; i < n; ++i) nl[static_cast<std::size_t>(i)] = (nl_mode & 1) ? Levels(in) : all;
        const std::vector<char> names = var_names(in, numvars);
        std::vector<int> times, dates;
        Stamps(in, numtimes, times, dates);
        static const int modes[] = {1, 2, 4, 1, 2, 4, 3, 0, -1, 8};
        const int compress = modes[in.next() % 10];
        const int projection = in.next() % 8 - 1;
        std::vector<float> proj(MAXPROJARGS, 0.0f), vert(MAXVERTARGS, 0.0f);
        default_projection(projection, proj.data());
        Patch(in, proj, Real);
        const int vertical = in.next() % 6 - 1;
        default_vertical(vertical, vert.data());
        Patch(in, vert, Real);

        close_current();
        if (v5dcreate_(name.data(), &numtimes, &numvars, &nr, &nc, nl.data(), names.data(), times.data(), dates.data(),
                       &compress, &projection, proj.data(), &vertical, vert.data()))
            current = plain;
    }

    void create_simple() {
        std::string plain;
        const std::vector<char> name = file_name(in, plain);
        const int numtimes = count_times(in), numvars = count_vars(in);
        const int nr = Size(in), nc = Size(in), nl = Levels(in);
        const std::vector<char> names = var_names(in, numvars);
        std::vector<int> times, dates;
        Stamps(in, numtimes, times, dates);
        float r[6] = {50.0f, 0.5f, 10.0f, 0.5f, 0.0f, 1.0f};
        const uint8_t mask = in.next();
        for (int i = 0; i < 6; ++i)
            if (mask & (1 << i)) r[i] = Real(in);

        close_current();
        if (v5dcreatesimple_(name.data(), &numtimes, &numvars, &nr, &nc, &nl, names.data(), times.data(), dates.data(),
                             &r[0], &r[1], &r[2], &r[3], &r[4], &r[5]))
            current = plain;
    }

    void set_low_levels() {
        const int n = simple_current ? std::clamp(simple_current->NumVars, 1, MAXVARS) : 1;
        std::vector<int> lowlev(static_cast<std::size_t>(n), 0);
        Patch(in, lowlev, Levels);
        v5dsetlowlev_(lowlev.data());
    }

    void set_units() {
        const int var = Index(in);
        const std::vector<char> units = Units(in);
        v5dsetunits_(&var, units.data());
    }

    // Points of the grid (time, var) of the current dataset, 0 when the
    // call is refused before any value is read, -1 when no buffer is made.
    std::int64_t points_of(int time, int var) const {
        if (simple_current == nullptr || time < 1 || time > simple_current->NumTimes || time > MAXTIMES || var < 1 ||
            var > simple_current->NumVars || var > MAXVARS)
            return 0;
        return grid_points(simple_current->Nr, simple_current->Nc, simple_current->Nl[var - 1]);
    }

    void Write() {
        const int time = Index(in), var = Index(in);
        float values[8];
        const int k = 1 + in.next() % 8;
        for (int i = 0; i < k; ++i) values[i] = Real(in);
        const bool ramp = in.next() & 1;
        const std::int64_t points = points_of(time, var);
        if (points < 0 || points > kGridBudget || points > budget) return;
        budget -= points;
        std::vector<float> data(static_cast<std::size_t>(std::max<std::int64_t>(points, 1)));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = values[i % static_cast<std::size_t>(k)] + (ramp ? static_cast<float>(i) * 0.25f : 0.0f);
        if (v5dwrite_(&time, &var, data.data()) && !current.empty() && !tampered) check_grid(time, var, data);
    }

    // A grid that v5dwrite_ wrote reads back through v5dOpenFile (the header
    // written at creation or read at update gives its place) as the values
    // written: exactly with 4 bytes per point, within two steps of the scale
    // (the largest level range over 254 or 65534 steps) with 1 or 2, and
    // missing where they were missing (with a step that large, a value near
    // the missing threshold may read back above it).  Not judged: grids with
    // NaN or infinity, steps the file's header does not have yet, and the two
    // cases whose codes the compression rules leave open: values or a scale
    // below 1.0e-30 (packing multiplies by the scale's reciprocal in single
    // precision, infinite for a scale below about 2.9e-39), and a level whose
    // minimum lies 2^31 or more steps above the grid's (its count of steps
    // saturates at the 32-bit limit, and its bias with it).
    void check_grid(int time, int var, const std::vector<float> &data) {
        v5dstruct *v = v5dOpenFile(current.c_str(), nullptr);
        if (v == nullptr) Fault("%s does not open after a grid was written into it", current.c_str());
        const bool same = time <= v->NumTimes && var <= v->NumVars && v->Nr == simple_current->Nr &&
                          v->Nc == simple_current->Nc && v->Nl[var - 1] == simple_current->Nl[var - 1] &&
                          v->CompressMode == simple_current->CompressMode;
        bool judged = same;
        for (float x : data) judged = judged && !std::isnan(x) && !std::isinf(x);
        double largest = 0, biggest = 0;
        if (judged) {
            const std::size_t plane = static_cast<std::size_t>(v->Nr) * static_cast<std::size_t>(v->Nc);
            std::vector<double> level_min;
            double grid_min = 1e30;
            for (std::size_t at = 0; at < data.size(); at += plane) {
                double lo = 1e30, hi = -1e30;
                for (std::size_t i = at; i < at + plane; ++i) {
                    if (data[i] >= 1.0e30f) continue;
                    lo = std::min(lo, double{data[i]});
                    hi = std::max(hi, double{data[i]});
                    biggest = std::max(biggest, std::fabs(double{data[i]}));
                }
                if (hi >= lo) largest = std::max(largest, hi - lo);
                if (hi >= lo) level_min.push_back(lo);
                grid_min = std::min(grid_min, lo);
            }
            const int mode = v->CompressMode;
            const double step = largest / (mode == 1 ? 254.0 : 65534.0);
            for (float x : data) judged = judged && (x == 0.0f || std::fabs(double{x}) >= 1.0e-30);
            judged = judged && (mode == 4 || largest == 0.0 || step >= 1.0e-30);
            if (mode != 4 && largest > 0.0)
                for (double lo : level_min) judged = judged && (lo - grid_min) / step < 2.0e9;
        }
        if (judged) {
            std::vector<float> back(data.size());
            if (!v5dReadGrid(v, time - 1, var - 1, back.data()))
                Fault("grid (%d, %d) of %s written but not read back", time, var, current.c_str());
            const int mode = v->CompressMode;
            const double tolerance = mode == 4 ? 0.0 : 2.0 * largest / (mode == 1 ? 254.0 : 65534.0) + 1.0e-5 * biggest;
            for (std::size_t i = 0; i < data.size(); ++i) {
                const bool missing = data[i] >= 1.0e30f;
                if (missing ? !(back[i] >= 1.0e30f) : !(std::fabs(double{back[i]} - double{data[i]}) <= tolerance))
                    Fault("grid (%d, %d) mode %d point %zu written %.9g read back %.9g", time, var, mode, i,
                          double{data[i]}, double{back[i]});
            }
        }
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }

    void mc_file() {
        const int time = Index(in), var = Index(in), file = Index(in), grid = Index(in);
        v5dmcfile_(&time, &var, &file, &grid);
    }

    void Update() {
        std::string plain;
        const std::vector<char> name = file_name(in, plain);
        close_current();
        if (v5dupdate_(name.data())) current = plain;
    }

    void update_times() {
        static const int edges[] = {0, -1, MAXTIMES - 1, MAXTIMES, MAXTIMES + 1, kMax, kMin, 10};
        const int numtimes = Pick(in, 1, 6, edges);
        std::vector<int> times, dates;
        // More than MAXTIMES is refused before any stamp is read.
        Stamps(in, numtimes > MAXTIMES ? 1 : numtimes, times, dates);
        v5dupdatetimes_(&numtimes, times.data(), dates.data());
    }

    void raw_file() {
        const std::size_t length =
            std::min<std::size_t>(std::size_t{in.next()} * 8, static_cast<std::size_t>(in.end - in.p));
        put_file("r.v5d", std::string_view(reinterpret_cast<const char *>(in.p), length));
        in.p += length;
        if (current == "r.v5d") tampered = true;
    }

    void Truncate() {
        std::string plain;
        (void)file_name(in, plain);
        const off_t length = off_t{in.next()} * 64;
        if (plain.empty()) return;
        if (truncate(plain.c_str(), length) == 0 && plain == current) tampered = true;
    }

    void read_back() {
        std::string plain;
        (void)file_name(in, plain);
        if (plain.empty()) return;
        if (v5dstruct *v = v5dOpenFile(plain.c_str(), nullptr)) read_every_grid(v, budget);
    }

    void Run() {
        for (int calls = 0; calls < kMaxCalls && !in.done(); ++calls) {
            switch (in.next() % 12) {
            case 0: Create(); break;
            case 1: create_simple(); break;
            case 2: set_low_levels(); break;
            case 3: set_units(); break;
            case 4: Write(); break;
            case 5: mc_file(); break;
            case 6:
                close_current();
                v5dclose_();
                break;
            case 7: Update(); break;
            case 8: update_times(); break;
            case 9: raw_file(); break;
            case 10: Truncate(); break;
            default: read_back(); break;
            }
        }
        close_current();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz_initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup_once("fortran");
    begin_input();
    clear_work_folder();
    {
        InWorkFolder here;
        Session s{Bytes{data, data + size}, {}, false, kInputBudget};
        s.Run();
    }
    if (simple_current != nullptr) Fault("a dataset is still current at the end");
    check_descriptors("a sequence of calls");
    return 0;
}
