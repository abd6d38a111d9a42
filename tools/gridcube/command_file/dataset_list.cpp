// dataset_list.cpp - creating, searching and releasing the dataset list.
#include "dataset_list.h"

#include <new>

FileList *Create_FileList() { return new (std::nothrow) FileList{std::string(), nullptr}; }

TimeVar *Create_TimeVar() { return new (std::nothrow) TimeVar{0, 0, 0, 0, {}, 0, nullptr, nullptr}; }

void Delete_FileList(FileList *fl) {
    while (fl) {
        FileList *next = fl->next;
        delete fl;
        fl = next;
    }
}

void Delete_TimeVar(TimeVar *fl) {
    while (fl) {
        TimeVar *next = fl->next;
        Delete_FileList(fl->fl_head);
        delete fl;
        fl = next;
    }
}

std::vector<TimeVar *> Index_First_TimeVars(TimeVar *tv_head, int TimeVar::*field, long limit) {
    std::vector<TimeVar *> first(static_cast<std::size_t>(limit > 0 ? limit : 0), nullptr);
    for (TimeVar *tv = tv_head; tv; tv = tv->next) {
        const int n = tv->*field;
        if (n >= 1 && n <= limit && !first[static_cast<std::size_t>(n - 1)])
            first[static_cast<std::size_t>(n - 1)] = tv;
    }
    return first;
}

long Count_TimeVars(const TimeVar *tv_head) {
    long n = 0;
    for (; tv_head; tv_head = tv_head->next) ++n;
    return n;
}

void Append_TimeVar(DatasetList &list, TimeVar *tv) {
    if (!list.tv_head)
        list.tv_head = tv;
    else
        list.curr_tv->next = tv;
    list.curr_tv = tv;
}

void Append_FileList(DatasetList &list, FileList *fl) {
    if (!list.curr_tv->fl_head)
        list.curr_tv->fl_head = fl;
    else
        list.curr_fl->next = fl;
    list.curr_fl = fl;
}

void Release_Dataset_List(DatasetList &list) {
    Delete_TimeVar(list.tv_head);
    list = DatasetList{};
}
