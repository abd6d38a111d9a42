// json_output.cpp - the JSON document of the inspector.
#include "json_output.h"

#include <charconv>
#include <cmath>

#include "dataset_terms.h"

// ---- the writer -------------------------------------------------------------

void JsonWriter::newline() {
    // Starts a new line indented by two blanks per open bracket. It writes no comma; value_start
    // puts that out beforehand, so the comma ends the previous line.
    std::fputc('\n', out_);
    for (int i = 0; i < depth_; i++) std::fputs("  ", out_);
}

// Called before whatever is written at the current place: a key, a scalar or an opening bracket.
// It decides alone whether a comma and a line break are due, so the other methods need not know
// their position.
void JsonWriter::value_start() {
    // The key has already written the comma and the line break for the pair, so its value stays on
    // the same line. The flag serves one value only; left set, it would swallow the next
    // separator.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At depth 0 the document's root value is written, which takes neither a comma nor a leading
    // line break.
    if (depth_ > 0) {
        if (!first_) std::fputc(',', out_);
        newline();
    }
    first_ = false;
}

void JsonWriter::open(char bracket) {
    value_start();
    std::fputc(bracket, out_);
    depth_++;
    // Set after value_start, which has cleared the flag for the enclosing container. The new
    // container starts without a value, so its first entry gets no comma.
    first_ = true;
}

void JsonWriter::close(char bracket) {
    // The depth drops before the line break so that the closing bracket lines up with the line
    // that opened the container. An empty container skips the break and comes out as [] or {}.
    depth_--;
    if (!first_) newline();
    std::fputc(bracket, out_);
    // The container just closed is itself a value of its parent, so the parent is no longer empty
    // and its next entry needs a comma. This is why one flag is enough and no stack is kept.
    first_ = false;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
    // A key is separated like a value: the comma and line break go before it. Exactly one value
    // must follow, since after_key_ then suppresses the separator for that value.
    value_start();
    std::fputs(json_quote(name).c_str(), out_);
    std::fputs(": ", out_);
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    value_start();
    std::fputs(json_quote(text).c_str(), out_);
}

void JsonWriter::integer(std::int64_t x) {
    value_start();
    // The cast makes the argument match %lld on platforms where std::int64_t is long rather than
    // long long.
    std::fprintf(out_, "%lld", static_cast<long long>(x));
}

void JsonWriter::number(float x) {
    // JSON has no literal for infinity or NaN. The test must precede value_start because null()
    // calls it too; a second call after a key would put a comma between the key and its value.
    if (!std::isfinite(x)) return null();
    value_start();
    char text[64];
    // to_chars ignores the locale, so the decimal separator is a point everywhere. It writes no
    // terminating zero, hence the fwrite with the length taken from r.ptr.
    const auto r = std::to_chars(text, text + sizeof text, x);
    std::fwrite(text, 1, static_cast<std::size_t>(r.ptr - text), out_);
}

void JsonWriter::number(double x) {
    if (!std::isfinite(x)) return null();
    value_start();
    char text[64];
    // Same steps as for float, kept as an overload of its own: a float widened to double would
    // print the digits of the double, such as 0.10000000149011612 instead of 0.1.
    const auto r = std::to_chars(text, text + sizeof text, x);
    std::fwrite(text, 1, static_cast<std::size_t>(r.ptr - text), out_);
}

void JsonWriter::boolean(bool b) {
    value_start();
    std::fputs(b ? "true" : "false", out_);
}

void JsonWriter::null() {
    value_start();
    std::fputs("null", out_);
}

void JsonWriter::finish() { std::fputc('\n', out_); }

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    unsigned lo = 0x80, hi = 0xbf;  // bounds of the second byte
    // The lead byte fixes the length. 0xc0 and 0xc1 are left out because they could only begin
    // overlong forms of ASCII characters, and a continuation byte in first place ends in the last
    // branch.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        // After 0xe0 a second byte below 0xa0 would encode a character under U+0800, which fits in
        // two bytes; such overlong forms are not valid.
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        // After 0xf0 the second byte starts at 0x90, as lower ones would be overlong forms of
        // characters below U+10000. After 0xf4 it ends at 0x8f, because U+10FFFF is the last code
        // point.
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read: a sequence cut off by the end of the text,
    // as in a fixed-width name field, counts as malformed.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; k++)
        if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
    return n;
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    // The loop has no step of its own: a well-formed UTF-8 sequence advances i by its whole length
    // and continues, every other case falls through to the single step at the end.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = utf8_length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            // A stray byte: its Latin-1 character, in UTF-8.
            out += static_cast<char>(0xc0 | (c >> 6));
            // Worked example: the stray byte 0xe9 gives 0xc0 | 3 = 0xc3 and then 0x80 | 0x29 =
            // 0xa9, the UTF-8 form of U+00E9.
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
        i++;
    }
    out += '"';
    return out;
}

// ---- the document -----------------------------------------------------------

namespace {

void string_array(JsonWriter &w, const std::vector<std::string> &lines) {
    w.begin_array();
    for (const std::string &l : lines) w.string(l);
    w.end_array();
}

void arguments(JsonWriter &w, const SystemTerms &terms, const float *args) {
    w.key("arguments");
    w.begin_object();
    for (int i = 0; i < terms.count; i++) {
        const ArgumentTerm &a = terms.args[i];
        w.key(a.key);
        w.begin_object();
        w.key("value");
        // The term's own index picks the value out of args, so the order of the terms need not be
        // the order of the header's array.
        w.number(args[a.index]);
        w.key("unit");
        w.string(a.unit);
        w.end_object();
    }
    w.end_object();
}

// The corners of the grid on the Earth: an empty array for a projection
// that places nothing, null for a corner that it does not place.
void corners(JsonWriter &w, const v5dstruct &v) {
    GridCorner list[4];
    const int n = grid_corners(v, list);
    w.key("corners");
    w.begin_array();
    for (int i = 0; i < n; i++) {
        const GridCorner &c = list[i];
        w.begin_object();
        w.key("row");
        w.integer(c.row);
        w.key("column");
        w.integer(c.column);
        w.key("latitude");
        if (c.placed)
            w.number(c.latitude);
        else
            w.null();
        w.key("longitude");
        if (c.placed)
            w.number(c.longitude);
        else
            w.null();
        w.end_object();
    }
    w.end_array();
}

void projection(JsonWriter &w, const v5dstruct &v) {
    const SystemTerms terms = projection_terms(v.Projection);
    w.key("projection");
    w.begin_object();
    w.key("number");
    w.integer(v.Projection);
    w.key("name");
    if (terms.name)
        w.string(terms.name);
    else
        w.null();
    arguments(w, terms, v.ProjArgs);
    corners(w, v);
    w.end_object();
}

void vertical(JsonWriter &w, const InspectedFile &file) {
    const v5dstruct &v = file.record();
    const SystemTerms terms = vertical_terms(v.VerticalSystem);
    w.key("vertical");
    w.begin_object();
    w.key("number");
    w.integer(v.VerticalSystem);
    w.key("name");
    if (terms.name)
        w.string(terms.name);
    else
        w.null();
    arguments(w, terms, v.VertArgs);
    w.key("levels");
    w.begin_array();
    // A vertical system without a name gives an empty array, as its levels have no heights to
    // show. k counts from 0 while the document counts levels from 1.
    for (int k = 0; terms.name && k < file.system_levels(); k++) {
        float height = 0, pressure = 0;
        const char *unit = "";
        level_height(v, k, &height, &unit);
        w.begin_object();
        w.key("level");
        w.integer(k + 1);
        w.key("height");
        w.number(height);
        w.key("height_unit");
        w.string(unit);
        // The key is left out, not written as null, when level_pressure gives no value, so readers
        // must test for its presence.
        if (level_pressure(v, k, &pressure)) {
            w.key("pressure_mb");
            w.number(pressure);
        }
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

void variables(JsonWriter &w, const InspectedFile &file) {
    const v5dstruct &v = file.record();
    w.key("variables");
    w.begin_array();
    for (int var = 0; var < file.vars(); var++) {
        // A maximum below the minimum marks a range that was never filled in, and both limits
        // become null. Equal limits, as for a constant field, count as written.
        const bool written = !(v.MaxVal[var] < v.MinVal[var]);
        w.begin_object();
        w.key("number");
        w.integer(var + 1);
        w.key("name");
        w.string(field_text(v.VarName[var], 10));
        w.key("units");
        w.string(field_text(v.Units[var], 20));
        w.key("levels");
        w.integer(v.Nl[var]);
        w.key("lowest_level");
        // Widened before the 1 is added: the header's value is unchecked, and 2147483647 + 1 would
        // overflow an int.
        w.integer(static_cast<std::int64_t>(v.LowLev[var]) + 1);
        w.key("header_min");
        if (written)
            w.number(v.MinVal[var]);
        else
            w.null();
        w.key("header_max");
        if (written)
            w.number(v.MaxVal[var]);
        else
            w.null();
        w.end_object();
    }
    w.end_array();
}

void time_steps(JsonWriter &w, const InspectedFile &file) {
    const v5dstruct &v = file.record();
    w.key("time_steps");
    w.begin_array();
    for (int t = 0; t < file.times(); t++) {
        // The raw stamps are written in any case; the date, time and weekday derived from them are
        // null together when the pair is not valid.
        const StepTime when = step_time(v.DateStamp[t], v.TimeStamp[t]);
        w.begin_object();
        w.key("step");
        w.integer(t + 1);
        w.key("datestamp");
        w.integer(v.DateStamp[t]);
        w.key("timestamp");
        w.integer(v.TimeStamp[t]);
        w.key("date");
        if (when.valid)
            w.string(when.date_text());
        else
            w.null();
        w.key("time");
        if (when.valid)
            w.string(when.time_text());
        else
            w.null();
        w.key("weekday");
        if (when.valid)
            w.string(when.weekday);
        else
            w.null();
        w.end_object();
    }
    w.end_array();
}

void grid_stats(JsonWriter &w, const InspectedFile &file, const std::vector<GridStats> &stats) {
    const v5dstruct &v = file.record();
    w.key("stats");
    w.begin_array();
    for (const GridStats &g : stats) {
        w.begin_object();
        w.key("step");
        w.integer(g.time + 1);
        w.key("variable");
        w.integer(g.var + 1);
        w.key("name");
        w.string(field_text(v.VarName[g.var], 10));
        w.key("status");
        w.string(status_text(g.status));
        // The counts and values exist only for a grid that was read. For another status the object
        // ends after the status, so scripts should look at that first.
        if (g.status == GridStatus::Ok) {
            const ValueStats &s = g.values;
            w.key("points");
            w.integer(s.points);
            w.key("missing");
            w.integer(s.missing);
            w.key("min");
            if (s.has_values())
                w.number(s.min);
            else
                w.null();
            w.key("max");
            if (s.has_values())
                w.number(s.max);
            else
                w.null();
            w.key("mean");
            if (s.has_values())
                w.number(s.mean());
            else
                w.null();
        }
        w.end_object();
    }
    w.end_array();
}

}  // namespace

// Leaves the root object and its files array open. One json_file or json_failed_file call per file
// follows, then json_end_document closes both in reverse order.
void json_begin_document(JsonWriter &w) {
    w.begin_object();
    w.key("program");
    w.string("gridcube-info");
    w.key("version");
    w.string(GRIDCUBE_VERSION);
    w.key("files");
    w.begin_array();
}

void json_end_document(JsonWriter &w) {
    w.end_array();
    w.end_object();
    w.finish();
}

void json_failed_file(JsonWriter &w, const char *path, const std::string &error,
                      const std::vector<std::string> &messages) {
    w.begin_object();
    w.key("path");
    w.string(path);
    // Both kinds of file object carry path, ok and messages; ok tells a script whether to expect
    // error or the description.
    w.key("ok");
    w.boolean(false);
    w.key("error");
    w.string(error);
    w.key("messages");
    string_array(w, messages);
    w.end_object();
}

void json_file(JsonWriter &w, const char *path, const InspectedFile &file, const std::vector<std::string> &messages,
               const std::vector<GridStats> *stats) {
    const v5dstruct &v = file.record();
    w.begin_object();
    w.key("path");
    w.string(path);
    w.key("ok");
    w.boolean(true);
    w.key("messages");
    string_array(w, messages);
    w.key("problems");
    string_array(w, file.problems());
    w.key("format");
    w.string(v.FileFormat != 0 ? "comp5d" : "v5d");
    w.key("version");
    if (v.FileFormat != 0) {
        w.null();
    } else {
        w.string(field_text(v.FileVersion, 10));
    }
    if (v.FileFormat != 0) {
        char magic[16];
        // The prefix, eight hexadecimal digits and the terminator take 11 of the 16 bytes.
        std::snprintf(magic, sizeof magic, "0x%08x", v.FileFormat);
        w.key("comp5d_magic");
        w.string(magic);
    }
    w.key("file_bytes");
    w.integer(file.file_bytes());
    w.key("header_bytes");
    w.integer(v.FirstGridPos);
    w.key("rows");
    w.integer(v.Nr);
    w.key("columns");
    w.integer(v.Nc);
    w.key("bytes_per_point");
    w.integer(v.CompressMode);
    w.key("numtimes");
    // This count and numvars are the header's own claims. The variables and time_steps arrays run
    // over the checked counts of InspectedFile, so they can be shorter.
    w.integer(v.NumTimes);
    w.key("numvars");
    w.integer(v.NumVars);
    w.key("grid_records");
    w.begin_object();
    w.key("expected");
    w.integer(file.grids_expected());
    w.key("present");
    w.integer(file.grids_present());
    w.end_object();
    projection(w, v);
    vertical(w, file);
    variables(w, file);
    time_steps(w, file);
    // Without statistics the key is absent; an empty array would mean that they were asked for and
    // there were no grids.
    if (stats != nullptr) grid_stats(w, file, *stats);
    w.end_object();
}
