// vtkV5DReader.cpp - reads a v5d or comp5d file as one structured grid per
// time step (see vtkV5DReader.h).
#include "vtkV5DReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "grid_placement.h"
#include "messages.h"
#include "projection.h"
#include "v5d.h"
#include "vtkDataArraySelection.h"
#include "vtkFieldData.h"
#include "vtkFloatArray.h"
#include "vtkInformation.h"
#include "vtkInformationDoubleVectorKey.h"
#include "vtkInformationInformationVectorKey.h"
#include "vtkInformationStringKey.h"
#include "vtkInformationVector.h"
#include "vtkIntArray.h"
#include "vtkObjectFactory.h"
#include "vtkPointData.h"
#include "vtkPoints.h"
#include "vtkSmartPointer.h"
#include "vtkStreamingDemandDrivenPipeline.h"
#include "vtkStringArray.h"
#include "vtkStructuredGrid.h"

// Opens a gridded weather file and hands it to the VTK pipeline as a structured grid, one time
// step at a time. RequestInformation must succeed first: it opens the file, reads the header and
// fills the shared Internals with the open file, array names and time values. RequestData then
// works from that state, turning the requested time into a step, placing the points or reusing the
// kept ones, and reading the selected variables. Values are reordered from the file's layout to
// the points' layout, and whatever is not read stays NaN. Library messages are collected as text
// and reissued as VTK warnings or errors.
vtkStandardNewMacro(vtkV5DReader);

namespace {

// The first words of the files this reader opens: a v5d file's two
// identifying words, or one of the four comp5d variants' magic numbers.
constexpr unsigned kV5dMagic = 0x5635440Au;
constexpr unsigned kComp5dMagic[] = {0x80808080u, 0x80808081u, 0x80808082u, 0x80808083u};

// The library's day number (1: 1 January 1900) of 1 January 1970.
constexpr double kDay1970 = 25568;

// The library's messages of one call, collected for the pipeline's own.
void collect(const char *text, void *context) { static_cast<std::string *>(context)->append(text); }

// Trailing line ends and spaces go first, so that only inner line ends become semicolons: "a\nb\n"
// gives "a;b", not "a;b;".
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char &ch : s)
        if (ch == '\n') ch = ';';
    return s;
}

// The text of a fixed-size name or unit field: the bytes before its first
// NUL, or all of them.
std::string field_text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// Ranges of an array, computed while it was filled, kept in its information
// where VTK looks for them before it scans the array (as ParaView does for
// every array it describes); not kept when nothing is in range.
void remember_ranges(vtkDataArray *a, const double *lo, const double *hi, const double *norm) {
    const int n = a->GetNumberOfComponents();
    // Written as a negated comparison so that a NaN bound is refused as well as the inverted pair
    // (infinity, -infinity) a caller is left with when it met no value. One such component leaves
    // the whole array without stored ranges.
    for (int c = 0; c < n; c++)
        if (!(lo[c] <= hi[c])) return;
    vtkInformation *info = a->GetInformation();
    // Both keys get the same numbers, because the callers leave NaN out while they gather the
    // ranges.
    for (vtkInformationInformationVectorKey *key :
         {vtkAbstractArray::PER_COMPONENT(), vtkAbstractArray::PER_FINITE_COMPONENT()}) {
        auto ranges = vtkSmartPointer<vtkInformationVector>::New();
        ranges->SetNumberOfInformationObjects(n);
        for (int c = 0; c < n; c++) {
            const double r[2] = {lo[c], hi[c]};
            ranges->GetInformationObject(c)->Set(vtkDataArray::COMPONENT_RANGE(), r, 2);
        }
        info->Set(key, ranges);
    }
    // The norm is passed for the points only; the variables have a single component and pass null.
    if (norm) {
        info->Set(vtkDataArray::L2_NORM_RANGE(), norm, 2);
        info->Set(vtkDataArray::L2_NORM_FINITE_RANGE(), norm, 2);
    }
}

// "Lambert conformal: standard_latitude_1=30, ...": the projection's name and
// arguments as the library's table names them ("none" without a projection).
std::string projection_text(const v5dstruct &v) {
    const v5d_internal::SystemTerms terms = v5d_internal::projection_terms(v.Projection);
    if (!terms.name) return "none";
    std::string text = terms.name;
    for (int i = 0; i < terms.count; i++) {
        char value[32];
        // Nine significant digits are enough to tell any two floats apart. The table entry's index
        // picks the slot of ProjArgs, so the printed order need not be the stored order.
        std::snprintf(value, sizeof value, "%.9g", v.ProjArgs[terms.args[i].index]);
        text += (i ? ", " : ": ") + std::string(terms.args[i].key) + "=" + value;
    }
    return text;
}

// The date is in UTC, with fractions of a second dropped: 86400 gives "1970-01-02 00:00:00". A
// time that cannot be converted gives an empty text.
std::string date_text(double seconds_since_1970) {
    const time_t t = static_cast<time_t>(seconds_since_1970);
    struct tm tm;
    char text[32];
    if (!gmtime_r(&t, &tm) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm)) return "";
    return text;
}

}  // namespace

// State that outlives one pipeline request. RequestInformation rebuilds it from the header;
// RequestData reads it and adds the points. The names are indexed by variable, the stamps and
// times by step.
struct vtkV5DReader::Internals {
    v5dstruct *v = nullptr;          // the open file, header read
    std::string opened;              // its name
    std::vector<std::string> names;  // array name of each variable (unique, never empty)
    std::vector<double> stamps;      // seconds since 1970 of each step's stamps
    std::vector<double> times;       // time value of each step: its stamp, or its number
    // The points of the last grid made, kept while the placement is the same.
    vtkSmartPointer<vtkPoints> points;
    // The scale and placement the kept points were made with; RequestData compares them with the
    // current settings before reusing the points.
    double points_scale = 0;
    bool points_sphere = false;
    bool points_valid = false;

    ~Internals() { close(); }
    // Can be called repeatedly, since v is null after the first call. The points go with the file
    // because they were placed from its header; names, stamps and times stay until the next
    // successful open replaces them.
    void close() {
        if (v) {
            v5dCloseFile(v);
            v5dFreeStruct(v);
            v = nullptr;
        }
        points = nullptr;
        points_valid = false;
    }
};

// No input ports: the data comes from a file, not from another filter.
vtkV5DReader::vtkV5DReader() : Internal(new Internals), PointDataArraySelection(vtkDataArraySelection::New()) {
    this->SetNumberOfInputPorts(0);
}

vtkV5DReader::~vtkV5DReader() {
    // Setting null releases the string held by the setter. The open file is closed afterwards,
    // when the Internal pointer is destroyed.
    this->SetFileName(nullptr);
    this->PointDataArraySelection->Delete();
}

void vtkV5DReader::PrintSelf(ostream &os, vtkIndent indent) {
    this->Superclass::PrintSelf(os, indent);
    os << indent << "FileName: " << (this->FileName ? this->FileName : "(none)") << "\n";
    os << indent << "VerticalScale: " << this->VerticalScale << "\n";
    os << indent << "PlaceOnSphere: " << this->PlaceOnSphere << "\n";
}

// The selection is an object of its own with its own modification time. Taking the later of the
// two makes the pipeline run the reader again when only an array has been switched on or off.
vtkMTimeType vtkV5DReader::GetMTime() {
    return std::max(this->Superclass::GetMTime(), this->PointDataArraySelection->GetMTime());
}

// Looks at the first eight bytes only, so a file shorter than that is refused. A file accepted
// here can still fail in RequestInformation.
int vtkV5DReader::CanReadFile(const char *name) {
    if (!name) return 0;
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char b[8];
    const bool got = read(fd, b, sizeof b) == static_cast<ssize_t>(sizeof b);
    close(fd);
    if (!got) return 0;
    // The words are put together most significant byte first, whatever the machine's byte order:
    // bytes 80 80 80 81 give 0x80808081, one of the comp5d numbers. The second word counts only
    // for v5d, where it must be 0.
    const unsigned w0 = (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3];
    const unsigned w1 = (unsigned{b[4]} << 24) | (unsigned{b[5]} << 16) | (unsigned{b[6]} << 8) | b[7];
    if (w0 == kV5dMagic && w1 == 0) return 1;
    for (unsigned m : kComp5dMagic)
        if (w0 == m) return 1;
    return 0;
}

vtkDataArraySelection *vtkV5DReader::GetPointDataArraySelection() { return this->PointDataArraySelection; }
int vtkV5DReader::GetNumberOfPointArrays() { return this->PointDataArraySelection->GetNumberOfArrays(); }
const char *vtkV5DReader::GetPointArrayName(int index) { return this->PointDataArraySelection->GetArrayName(index); }
int vtkV5DReader::GetPointArrayStatus(const char *name) { return this->PointDataArraySelection->ArrayIsEnabled(name); }
void vtkV5DReader::SetPointArrayStatus(const char *name, int status) {
    if (status)
        this->PointDataArraySelection->EnableArray(name);
    else
        this->PointDataArraySelection->DisableArray(name);
}

// Returns 0 with an error when the file cannot be used, and in.v is then null if an open was
// tried, so that RequestData refuses to run.
int vtkV5DReader::RequestInformation(vtkInformation *, vtkInformationVector **, vtkInformationVector *outputs) {
    Internals &in = *this->Internal;
    if (!this->FileName || !*this->FileName) {
        vtkErrorMacro("no file name given");
        return 0;
    }
    // The header is read again on every request for information, so that a
    // file rewritten since (ParaView's Reload Files) is seen as it is now.
    const bool same_file = in.opened == this->FileName;
    // The comparison with the old name has to come before this, as the name is cleared here. It is
    // set again only after the new header has passed its checks.
    in.close();
    in.opened.clear();
    std::string messages;
    // Cleared so that a nonzero value after a failed open comes from that attempt. It is used as
    // the reason only when the library gave no message.
    errno = 0;
    v5dstruct *v;
    {
        // The inner block ends the redirect's lifetime right after the open.
        v5d_internal::V5dMessageRedirect redirect(collect, &messages);
        v = v5dOpenFile(this->FileName, nullptr);
    }
    if (!v) {
        const std::string reason = !messages.empty() ? trimmed(messages) : errno ? strerror(errno) : "cannot be opened";
        vtkErrorMacro(<< this->FileName << ": " << reason);
        return 0;
    }
    // These limits hold for all later code, which sizes arrays by rows and columns and indexes by
    // variable and step. No variables or no time steps is accepted. The file is released here
    // directly, as in.v does not hold it yet.
    if (v->Nr < 1 || v->Nr > MAXROWS || v->Nc < 1 || v->Nc > MAXCOLUMNS || v->NumVars < 0 || v->NumVars > MAXVARS ||
        v->NumTimes < 0 || v->NumTimes > MAXTIMES) {
        vtkErrorMacro(<< this->FileName << ": the header gives " << v->Nr << " rows, " << v->Nc << " columns, "
                      << v->NumVars << " variables and " << v->NumTimes << " time steps, which no v5d file holds");
        v5dCloseFile(v);
        v5dFreeStruct(v);
        return 0;
    }
    if (!messages.empty()) vtkWarningMacro(<< this->FileName << ": " << trimmed(messages));
    in.v = v;
    in.opened = this->FileName;

    // Array names: the variables' names, made unique and never empty.
    in.names.clear();
    for (int i = 0; i < v->NumVars; i++) {
        std::string name = field_text(v->VarName[i], sizeof v->VarName[i]);
        if (name.empty()) name = "var" + std::to_string(i + 1);
        const std::string base = name;
        // The search is repeated for each candidate, so a suffixed name that is already taken is
        // passed over: T, T_2, T become T, T_2, T_3. An empty third name becomes var3.
        for (int n = 2; std::find(in.names.begin(), in.names.end(), name) != in.names.end(); n++)
            name = base + "_" + std::to_string(n);
        in.names.push_back(name);
    }
    // For the same file the user's choice of arrays is kept across a reload, and only names not
    // yet listed are added. Another file starts with a fresh list.
    if (!same_file) this->PointDataArraySelection->RemoveAllArrays();
    for (const std::string &name : in.names)
        if (!this->PointDataArraySelection->ArrayExists(name.c_str()))
            this->PointDataArraySelection->AddArray(name.c_str());

    // Time values: seconds since 1970 of each stamp, when they increase.
    in.stamps.assign(v->NumTimes, 0.0);
    bool increasing = true;
    for (int t = 0; t < v->NumTimes; t++) {
        const double day = v5dYYDDDtoDays(v->DateStamp[t]);
        // Whole days since 1970 plus the seconds of the day: day 25569 at 01:00:00 gives 86400 +
        // 3600 = 90000.
        in.stamps[t] = (day - kDay1970) * 86400.0 + v5dHHMMSStoSeconds(v->TimeStamp[t]);
        // Equal stamps count as not increasing too, since two steps with one time value could not
        // be told apart in a request.
        if (t > 0 && !(in.stamps[t] > in.stamps[t - 1])) increasing = false;
    }
    in.times = in.stamps;
    // Stamps 0, 3600, 3600 give the times 0, 1, 2. The stamps themselves are kept for the date
    // field. Either way the times increase strictly, which the search in RequestData relies on.
    if (!increasing)
        for (int t = 0; t < v->NumTimes; t++) in.times[t] = t;

    vtkInformation *info = outputs->GetInformationObject(0);
    const int levels = gridcube_pv::grid_levels(*v);
    // Extents are first and last index, both included, hence the minus one.
    int extent[6] = {0, v->Nc - 1, 0, v->Nr - 1, 0, levels - 1};
    info->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent, 6);
    // The information object is kept between requests, so times of an earlier file would remain if
    // this one has none.
    info->Remove(vtkStreamingDemandDrivenPipeline::TIME_STEPS());
    info->Remove(vtkStreamingDemandDrivenPipeline::TIME_RANGE());
    if (!in.times.empty()) {
        info->Set(vtkStreamingDemandDrivenPipeline::TIME_STEPS(), in.times.data(), static_cast<int>(in.times.size()));
        double range[2] = {in.times.front(), in.times.back()};
        info->Set(vtkStreamingDemandDrivenPipeline::TIME_RANGE(), range, 2);
    }
    return 1;
}

// Fills the output for one step. A variable that cannot be read costs a warning and stays NaN; the
// others are still delivered.
int vtkV5DReader::RequestData(vtkInformation *, vtkInformationVector **, vtkInformationVector *outputs) {
    Internals &in = *this->Internal;
    v5dstruct *v = in.v;
    if (!v) {
        vtkErrorMacro("no file open");
        return 0;
    }
    vtkInformation *info = outputs->GetInformationObject(0);
    vtkStructuredGrid *output = vtkStructuredGrid::GetData(info);
    const int nr = v->Nr, nc = v->Nc, levels = gridcube_pv::grid_levels(*v);
    // Widened before multiplying, so that the products are formed in vtkIdType.
    const vtkIdType plane = static_cast<vtkIdType>(nr) * nc, count = plane * levels;

    // The step asked for: the last whose time is not after the time asked.
    int step = 0;
    if (!in.times.empty() && info->Has(vtkStreamingDemandDrivenPipeline::UPDATE_TIME_STEP())) {
        const double asked = info->Get(vtkStreamingDemandDrivenPipeline::UPDATE_TIME_STEP());
        // The search finds the first step after the time asked, and the one before it is wanted.
        // With times 0, 3600, 7200, asking for 5000 finds index 2 and gives step 1; asking for -10
        // finds index 0 and is raised from -1 to step 0.
        const auto after = std::upper_bound(in.times.begin(), in.times.end(), asked);
        step = std::max(0, static_cast<int>(after - in.times.begin()) - 1);
    }

    const bool sphere = this->PlaceOnSphere != 0;
    // The placement depends on the header, the scale and the sphere setting, not on the step, so
    // stepping through time reuses the points.
    if (!in.points_valid || in.points_scale != this->VerticalScale || in.points_sphere != sphere) {
        in.points = vtkSmartPointer<vtkPoints>::New();
        in.points->SetDataTypeToFloat();
        // Must come before the pointer is taken: place_points writes three floats for each of
        // these points straight into the array.
        in.points->SetNumberOfPoints(count);
        auto *xyz = static_cast<vtkFloatArray *>(in.points->GetData());
        const gridcube_pv::PointRanges r =
            gridcube_pv::place_points(*v, this->VerticalScale, sphere, xyz->GetPointer(0));
        // Kept after the last change of the array (vtkPoints::Modified
        // would mark the array changed too).
        xyz->Modified();
        const double norm[2] = {r.norm_lo, r.norm_hi};
        remember_ranges(xyz, r.lo, r.hi, norm);
        in.points_scale = this->VerticalScale;
        in.points_sphere = sphere;
        in.points_valid = true;
    }
    output->SetDimensions(nc, nr, levels);
    output->SetPoints(in.points);

    vtkFieldData *fields = output->GetFieldData();
    std::vector<float> grid;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int var = 0; var < v->NumVars; var++) {
        const std::string &name = in.names[var];
        if (!this->PointDataArraySelection->ArrayIsEnabled(name.c_str())) continue;
        auto values = vtkSmartPointer<vtkFloatArray>::New();
        values->SetName(name.c_str());
        values->SetNumberOfTuples(count);
        float *out = values->GetPointer(0);
        // Everything starts as missing, so levels outside the variable's range, missing values and
        // failed reads need no handling of their own.
        std::fill(out, out + count, nan);
        // Starts inverted; if no value is found, remember_ranges stores nothing.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        const int nl = v->Nl[var], low = v->LowLev[var];
        // A level count or lowest level out of range leaves the variable all NaN without a
        // warning.
        if (v->NumTimes > 0 && nl >= 1 && nl <= MAXLEVELS && low >= 0) {
            grid.resize(static_cast<size_t>(plane) * nl);
            std::string messages;
            int ok;
            {
                v5d_internal::V5dMessageRedirect redirect(collect, &messages);
                ok = v5dReadGrid(v, step, var, grid.data());
            }
            if (!ok) {
                vtkWarningMacro(<< in.opened << ": " << name << " of time step " << step + 1
                                << " cannot be read, shown as missing: " << trimmed(messages));
            } else {
                // Grid arrays run row, column, level; the points column,
                // row from the south, level.
                for (int k = 0; k < nl && low + k < levels; k++) {
                    float *dst = out + plane * (low + k);
                    const float *src = grid.data() + plane * k;
                    for (int c = 0; c < nc; c++)
                        for (int r = 0; r < nr; r++) {
                            // Rows vary fastest in the source, columns in the output, and the rows
                            // are turned over to start in the south. With 3 rows and 4 columns,
                            // row 0 of column 1 is read from index 3 and written to 1 + 4 x 2 = 9.
                            const float x = src[r + static_cast<size_t>(nr) * c];
                            if (x >= 1.0e30f || std::isnan(x)) continue;  // stays NaN
                            dst[c + static_cast<size_t>(nc) * (nr - 1 - r)] = x;
                            lo = std::min(lo, static_cast<double>(x));
                            hi = std::max(hi, static_cast<double>(x));
                        }
                }
            }
        }
        remember_ranges(values, &lo, &hi, nullptr);
        const std::string units = field_text(v->Units[var], sizeof v->Units[var]);
        if (!units.empty()) {
            values->GetInformation()->Set(vtkDataArray::UNITS_LABEL(), units.c_str());
            auto label = vtkSmartPointer<vtkStringArray>::New();
            label->SetName((name + " units").c_str());
            label->InsertNextValue(units);
            fields->AddArray(label);
        }
        output->GetPointData()->AddArray(values);
    }
    auto projection = vtkSmartPointer<vtkStringArray>::New();
    projection->SetName("projection");
    projection->InsertNextValue(projection_text(*v));
    fields->AddArray(projection);
    // Without time steps there is no stamp to index, so these fields are left out.
    if (!in.times.empty()) {
        auto index = vtkSmartPointer<vtkIntArray>::New();
        index->SetName("time step");
        index->InsertNextValue(step);
        fields->AddArray(index);
        auto date = vtkSmartPointer<vtkStringArray>::New();
        date->SetName("date");
        // Taken from the stamps, not the times, which may be mere step numbers.
        date->InsertNextValue(date_text(in.stamps[step]));
        fields->AddArray(date);
        // The time of the step delivered, which can be earlier than the time asked for.
        output->GetInformation()->Set(vtkDataObject::DATA_TIME_STEP(), in.times[step]);
    }
    return 1;
}
