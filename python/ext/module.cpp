// module.cpp - the extension gridcube._v5d: the v5d library for Python.
#include <pybind11/stl.h>

#include "array_memory.h"
#include "grid_file.h"
#include "grid_writer.h"
#include "message_capture.h"
#include "projection_bindings.h"
#include "rounded_pressure.h"
#include "v5d_layout.h"

namespace gc = gridcube_ext;

// Builds the Python module when it is imported: exception types first, then limits, plain
// conversion functions, memory and thread settings, and finally the classes for reading and
// writing. Reading goes through File alone, while writing starts from a filled Description that is
// handed to Writer, with PackedGrid carrying a packed grid between its two halves. The code here
// only binds names and converts arguments; the work is done by the functions and classes it points
// to. Argument names given with py::arg are keywords that Python callers may use, so renaming one
// changes the interface.
PYBIND11_MODULE(_v5d, m) {
    m.doc() = "The v5d library: open-file and writer objects, calendar and pressure conversions.";
    // This comes before the classes because V5dError and V5dWarning must exist by the time a
    // method raises or warns. If either type cannot be made it throws, and the import fails.
    gc::register_errors(m);
    gc::init_array_memory();

    // These are copied into Python objects at import. Assigning to one from Python changes the
    // module's attribute but not the limit compiled into the library.
    m.attr("MAXVARS") = MAXVARS;
    m.attr("MAXTIMES") = MAXTIMES;
    m.attr("MAXLEVELS") = MAXLEVELS;
    m.attr("MAXROWS") = MAXROWS;
    m.attr("MAXCOLUMNS") = MAXCOLUMNS;
    m.attr("MAXPROJARGS") = MAXPROJARGS;
    m.attr("MAXVERTARGS") = MAXVERTARGS;
    m.attr("MISSING") = MISSING;

    // The library functions are bound by pointer, with no wrapper between. pybind11 checks and
    // converts the argument, so one of an unsuitable type raises TypeError before the library is
    // entered.
    m.def("yyddd_to_days", &v5dYYDDDtoDays, py::arg("datestamp"),
          "Day number (1 = 1900-01-01) of a YYDDD or YYYYDDD date stamp.");
    m.def("days_to_yyddd", &v5dDaysToYYDDD, py::arg("days"), "Date stamp YYYYDDD of a day number (from 1).");
    m.def("hhmmss_to_seconds", &v5dHHMMSStoSeconds, py::arg("timestamp"), "Seconds since midnight of HHMMSS.");
    m.def("seconds_to_hhmmss", &v5dSecondsToHHMMSS, py::arg("seconds"), "Time stamp HHMMSS of seconds.");
    m.def("pressure_to_height", &pressure_to_height, py::arg("pressure"), "Height in km of a pressure in hPa.");
    m.def("height_to_pressure", &height_to_pressure, py::arg("height"), "Pressure in hPa of a height in km.");
    m.def("rounded_pressure", &v5d_internal::rounded_pressure, py::arg("height"),
          "Pressure in hPa of a level stored as a height in km: the shortest decimal that gives that height again "
          "(a pressure written with up to three decimals reads back as written).");

    // This and grid_record_bytes work from counts alone and need no open file, so sizes and
    // offsets can be known before anything is written.
    m.def(
        "header_bytes", [](int numvars, int numtimes) { return v5d_internal::new_file_first_grid(numvars, numtimes); },
        py::arg("numvars"), py::arg("numtimes"),
        "Bytes of the header of a new file of numvars variables and numtimes steps: where its grids begin.");
    m.def("grid_record_bytes", &v5d_internal::grid_record_bytes, py::arg("nr"), py::arg("nc"), py::arg("nl"),
          py::arg("mode"), "Bytes of one grid record of nl levels of nr x nc points stored in mode bytes each.");

    // Adds grid_latlon, latlon_grid, projection_terms and EARTH_RADIUS_KM to this same module.
    gc::register_projection(m);

    m.def("read_threads", &gc::read_threads, "Threads that share the expansion of a large read.");
    // The count includes the thread that reads, so 4 means that thread and up to three helpers.
    m.def("set_read_threads", &gc::set_read_threads, py::arg("n"),
          "Sets the threads that share the expansion of a large read (1: the reading thread only).");
    m.def("map_large_arrays", &gc::map_large_arrays,
          "From now on, numpy arrays of 1 MiB or more made in this thread's context map memory of their own, "
          "given back to the system when they are freed.");
    // Calls must be paired. After True, True, False one caller still asks and freed arrays go on
    // being kept; the second False is the one that unmaps them.
    m.def("keep_freed_arrays", &gc::keep_freed_arrays, py::arg("on"),
          "on: until a matching call with False, the last few mapped arrays freed are kept and reused for arrays "
          "of about their size (calls nest); False: when no caller asks any longer, those kept are unmapped.");
    m.def("write_threads", &gc::write_threads, "Threads that share the packing of a large grid written.");
    m.def("set_write_threads", &gc::set_write_threads, py::arg("n"),
          "Sets the threads that share the packing of a large grid written (1: the writing thread only).");

    // __enter__ hands back the same object by reference, since GridFile cannot be copied, and the
    // with statement therefore closes the very file it was given. __exit__ ignores the exception
    // details and returns None, so an exception raised inside the block still reaches the caller
    // after the close.
    py::class_<gc::GridFile>(m, "File", "An open v5d or comp5d file (read only).")
        .def(py::init<const std::string &>(), py::arg("path"))
        .def("close", &gc::GridFile::close)
        .def_property_readonly("closed", &gc::GridFile::closed)
        .def_property_readonly("path", &gc::GridFile::path)
        .def("description", &gc::GridFile::description,
             "The dataset's description as a dict (counts, names, units, stamps, projection, ...).")
        .def("read_grid", &gc::GridFile::read_grid, py::arg("time"), py::arg("var"),
             "Grid (time, var), 0-based, as a C-contiguous (levels, rows, cols) float32 array; missing points are "
             "NaN.")
        .def("read_levels", &gc::GridFile::read_levels, py::arg("time"), py::arg("var"), py::arg("levels"),
             py::arg("out"), py::arg("row0") = 0, py::arg("col0") = 0, py::arg("mask") = true,
             "Expands the given levels of grid (time, var) into out, C-contiguous float32 (levels, rows, cols): "
             "the rows from row0 and the columns from col0 that out holds; missing points are NaN (with mask "
             "False as the library expands them).")
        .def("read_steps", &gc::GridFile::read_steps, py::arg("times"), py::arg("var"), py::arg("levels"),
             py::arg("out"), py::arg("row0") = 0, py::arg("col0") = 0, py::arg("mask") = true,
             "read_levels for several time steps at once: out is C-contiguous float32 (times, levels, rows, cols).")
        .def("read_compressed", &gc::GridFile::read_compressed, py::arg("time"), py::arg("var"),
             "(ga, gb, codes) of grid (time, var) as stored; codes is (levels, rows, cols).")
        .def(
            "__enter__", [](gc::GridFile &f) -> gc::GridFile & { return f; }, py::return_value_policy::reference)
        .def("__exit__", [](gc::GridFile &f, py::args) { f.close(); });

    // List fields are converted by pybind11/stl.h, which copies in both directions. Reading d.nl
    // gives a new Python list, so d.nl.append(5) leaves the description as it was; assign the
    // whole list instead, as in d.nl = [5, 5]. Description and PackedGrid are registered before
    // Writer so that the signatures in Writer's help show their Python names.
    py::class_<gc::Description>(m, "Description", "What a new v5d file holds apart from its grids.")
        .def(py::init<>())
        .def_readwrite("numtimes", &gc::Description::numtimes)
        .def_readwrite("numvars", &gc::Description::numvars)
        .def_readwrite("nr", &gc::Description::nr)
        .def_readwrite("nc", &gc::Description::nc)
        .def_readwrite("nl", &gc::Description::nl)
        .def_readwrite("lowlev", &gc::Description::lowlev)
        .def_readwrite("names", &gc::Description::names)
        .def_readwrite("units", &gc::Description::units)
        .def_readwrite("timestamps", &gc::Description::timestamps)
        .def_readwrite("datestamps", &gc::Description::datestamps)
        .def_readwrite("compressmode", &gc::Description::compressmode)
        .def_readwrite("projection", &gc::Description::projection)
        .def_readwrite("proj_args", &gc::Description::proj_args)
        .def_readwrite("vertical", &gc::Description::vertical)
        .def_readwrite("vert_args", &gc::Description::vert_args)
        .def_readwrite("vert_args_in_km", &gc::Description::vert_args_in_km);

    // Python sees no fields, only an object to create and pass on. To pack one grid while another
    // is being written, use two of these, because packing refills the memory of the one it is
    // given.
    py::class_<gc::PackedGrid>(m, "PackedGrid", "One grid packed for a Writer, its memory kept for the next.")
        .def(py::init<>());

    // write does in one call what pack and write_packed do in two. Unlike File, this class has no
    // with-statement methods, so the caller chooses the ending: close to complete the header, or
    // abort to remove the file.
    py::class_<gc::GridWriter>(m, "Writer", "A v5d file being written, one grid at a time.")
        .def(py::init<const std::string &, const gc::Description &>(), py::arg("path"), py::arg("description"))
        .def("write", &gc::GridWriter::write, py::arg("time"), py::arg("var"), py::arg("data"),
             "Writes grid (time, var), 0-based, from a (levels, rows, cols) float32 or float64 array.")
        .def("pack", &gc::GridWriter::pack, py::arg("var"), py::arg("data"), py::arg("out"),
             "Packs a (levels, rows, cols) grid of variable var into out, a PackedGrid, in the file's order.")
        .def("write_packed", &gc::GridWriter::write_packed, py::arg("time"), py::arg("var"), py::arg("grid"),
             "Writes grid (time, var) that pack prepared.")
        .def("close", &gc::GridWriter::close, "Finishes the file: its header gets the value ranges.")
        .def("abort", &gc::GridWriter::abort, "Closes and removes an unfinished file.")
        .def_property_readonly("closed", &gc::GridWriter::closed)
        .def_property_readonly("path", &gc::GridWriter::path);
}
