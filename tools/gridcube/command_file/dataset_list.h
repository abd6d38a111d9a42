// dataset_list.h - the list of datasets that a command file describes.
//
// One TimeVar per data section, in the order of the $DATA lines; each owns a
// chain of FileList records, one per level file, lowest level first.
#ifndef GRIDCUBE_DATASET_LIST_H
#define GRIDCUBE_DATASET_LIST_H

#include <string>
#include <vector>

// One level file of a dataset.  The file itself is opened and closed by the
// level-file scanner while the grid is loaded, so no stream is kept here.
struct FileList {
    std::string filename;  // as the file statement gave it, whatever its length
    FileList *next;        // the next level up, or null
};

// One dataset: one variable at one time step.  A 0 (or an empty name) means
// "not given".
struct TimeVar {
    int time;           // time index, 1 for the first time step
    int timestamp;      // HHMMSS, passed on unchanged
    int datestamp;      // YYDDD or YYYYDDD, passed on unchanged
    int var;            // var number, 1 for the first variable
    char name[10];      // at most 9 characters and a NUL
    int levels;         // level count the section declares
    FileList *fl_head;  // lowest level file, or null
    TimeVar *next;      // next dataset in command-file order, or null
};

// The list and its cursors, alive for the whole run.
struct DatasetList {
    TimeVar *tv_head = nullptr;   // first dataset
    TimeVar *curr_tv = nullptr;   // the dataset created last
    FileList *curr_fl = nullptr;  // the level file appended last
};

// New records with every field 0, empty or null; null when out of memory
// (the caller reports it and ends the run).
FileList *Create_FileList();
TimeVar *Create_TimeVar();

// Release a chain (a list) from the given record on; null does nothing.
// Delete_TimeVar releases each dataset's file chain too.
void Delete_FileList(FileList *fl);
void Delete_TimeVar(TimeVar *fl);

// The first dataset, walking from tv_head, for every number 1 to limit at
// once, in one walk of the list: entry n - 1 is the first dataset whose field (&TimeVar::var
// or &TimeVar::time) equals n, null where none has it.  A list of N
// datasets holds at most N different numbers, so a limit above N adds only
// nulls.
std::vector<TimeVar *> Index_First_TimeVars(TimeVar *tv_head, int TimeVar::*field, long limit);

// Number of datasets from tv_head on.
long Count_TimeVars(const TimeVar *tv_head);

// Append a new dataset after the last one (it becomes curr_tv), or a new
// level file to curr_tv's chain (it becomes curr_fl; curr_tv must exist).
void Append_TimeVar(DatasetList &list, TimeVar *tv);
void Append_FileList(DatasetList &list, FileList *fl);

// Release the whole list and reset its cursors.
void Release_Dataset_List(DatasetList &list);

#endif
