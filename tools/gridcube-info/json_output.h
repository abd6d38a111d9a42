// json_output.h - the description (and statistics) of files as one JSON
// document, for scripts.
//
//   { "program": "gridcube-info", "version": "0.0.1",
//     "files": [ { "path": ..., "ok": true, ... }, ... ] }
//
// Strings are valid UTF-8 whatever bytes the file holds (a byte that is not
// part of a UTF-8 sequence stands for its Latin-1 character), and a number
// that is not finite is written as null.
#ifndef GRIDCUBE_INFO_JSON_OUTPUT_H
#define GRIDCUBE_INFO_JSON_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "grid_stats.h"
#include "inspected_file.h"

// A streaming writer of indented JSON.
class JsonWriter {
public:
    explicit JsonWriter(std::FILE *out) : out_(out) {}
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void string(std::string_view text);
    void integer(std::int64_t x);
    void number(float x);  // shortest form that reads back as the same float
    void number(double x);
    void boolean(bool b);
    void null();
    void finish();  // the line feed after the document

private:
    void value_start();
    void newline();
    void open(char bracket);   // an object's or array's first bracket
    void close(char bracket);  // and its last
    std::FILE *out_;
    int depth_ = 0;
    bool first_ = true;  // no value yet at this depth
    bool after_key_ = false;
};

// JSON string literal of text, quotes included.
std::string json_quote(std::string_view text);

void json_begin_document(JsonWriter &w);
void json_end_document(JsonWriter &w);
// One file's object; stats null when they were not asked for.
void json_file(JsonWriter &w, const char *path, const InspectedFile &file, const std::vector<std::string> &messages,
               const std::vector<GridStats> *stats);
void json_failed_file(JsonWriter &w, const char *path, const std::string &error,
                      const std::vector<std::string> &messages);

#endif
