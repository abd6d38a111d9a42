// dataset_list.h - the list of datasets that a command file describes.
//
// One Dataset per data section, in the order of the $DATA lines; each owns a
// chain of LevelFile records, one per level file, lowest level first.
#ifndef GRIDCUBE_DATASET_LIST_H
#define GRIDCUBE_DATASET_LIST_H

#include <string>
#include <vector>

// One level file of a dataset.  The file itself is opened and closed by the
// level-file scanner while the grid is loaded, so no stream is kept here.
struct LevelFile {
    std::string filename;  // as the file statement gave it, whatever its length
    LevelFile *next;       // the next level up, or null
};

// One dataset: one variable at one time step.  A 0 (or an empty name) means
// "not given".
struct Dataset {
    int time;               // time index, 1 for the first time step
    int timestamp;          // HHMMSS, passed on unchanged
    int datestamp;          // YYDDD or YYYYDDD, passed on unchanged
    int var;                // var number, 1 for the first variable
    char name[10];          // at most 9 characters and a NUL
    int levels;             // level count the section declares
    LevelFile *first_file;  // lowest level file, or null
    Dataset *next;          // next dataset in command-file order, or null
};

// The list and its cursors, alive for the whole run.
struct DatasetList {
    Dataset *first_dataset = nullptr;      // first dataset
    Dataset *last_dataset = nullptr;       // the dataset created last
    LevelFile *last_level_file = nullptr;  // the level file appended last
};

// New records with every field 0, empty or null; null when out of memory
// (the caller reports it and ends the run).
LevelFile *create_level_file();
Dataset *create_dataset();

// Release a chain (a list) from the given record on; null does nothing.
// delete_dataset releases each dataset's file chain too.
void delete_level_file(LevelFile *fl);
void delete_dataset(Dataset *fl);

// The first dataset, walking from first_dataset, for every number 1 to limit at
// once, in one walk of the list: entry n - 1 is the first dataset whose field (&Dataset::var
// or &Dataset::time) equals n, null where none has it.  A list of N
// datasets holds at most N different numbers, so a limit above N adds only
// nulls.
std::vector<Dataset *> index_first_datasets(Dataset *first_dataset, int Dataset::*field, long limit);

// Number of datasets from first_dataset on.
long count_datasets(const Dataset *first_dataset);

// Number of level files of a dataset.
long count_level_files(const Dataset *tv);

// Append a new dataset after the last one (it becomes last_dataset), or a new
// level file to last_dataset's chain (it becomes last_level_file; last_dataset must exist).
void append_dataset(DatasetList &list, Dataset *tv);
void append_level_file(DatasetList &list, LevelFile *fl);

// Release the whole list and reset its cursors.
void release_dataset_list(DatasetList &list);

#endif
