// dataset_list.cpp - creating, searching and releasing the dataset list.
#include "dataset_list.h"

#include <new>

// Builds, walks and frees a singly linked list of datasets, each heading its own chain of level
// files. The append functions link heap records in through tail pointers, so no append walks the
// list, and releasing a dataset frees its chain with it.
LevelFile *create_level_file() { return new (std::nothrow) LevelFile{std::string(), nullptr}; }

Dataset *create_dataset() { return new (std::nothrow) Dataset{0, 0, 0, 0, {}, 0, nullptr, nullptr}; }

void delete_level_file(LevelFile *fl) {
    while (fl) {
        LevelFile *next = fl->next;
        delete fl;
        fl = next;
    }
}

void delete_dataset(Dataset *fl) {
    while (fl) {
        Dataset *next = fl->next;
        delete_level_file(fl->first_file);
        delete fl;
        fl = next;
    }
}

std::vector<Dataset *> index_first_datasets(Dataset *first_dataset, int Dataset::*field, long limit) {
    std::vector<Dataset *> first(static_cast<std::size_t>(limit > 0 ? limit : 0), nullptr);
    for (Dataset *tv = first_dataset; tv; tv = tv->next) {
        const int n = tv->*field;
        // The range test comes before the indexing; with limit 3, a field of 0 or 4 is skipped. A
        // filled slot is kept, so the earliest duplicate wins.
        if (n >= 1 && n <= limit && !first[static_cast<std::size_t>(n - 1)])
            first[static_cast<std::size_t>(n - 1)] = tv;
    }
    return first;
}

long count_datasets(const Dataset *first_dataset) {
    long n = 0;
    for (; first_dataset; first_dataset = first_dataset->next) ++n;
    return n;
}

long count_level_files(const Dataset *tv) {
    long n = 0;
    for (const LevelFile *fl = tv->first_file; fl; fl = fl->next) ++n;
    return n;
}

void append_dataset(DatasetList &list, Dataset *tv) {
    if (!list.first_dataset)
        list.first_dataset = tv;
    else
        list.last_dataset->next = tv;
    list.last_dataset = tv;
}

void append_level_file(DatasetList &list, LevelFile *fl) {
    // Tests the dataset's own chain, because last_level_file still points into the previous
    // dataset's chain after append_dataset.
    if (!list.last_dataset->first_file)
        list.last_dataset->first_file = fl;
    else
        list.last_level_file->next = fl;
    list.last_level_file = fl;
}

void release_dataset_list(DatasetList &list) {
    delete_dataset(list.first_dataset);
    // Clears the dangling cursors, so a second release does nothing.
    list = DatasetList{};
}
