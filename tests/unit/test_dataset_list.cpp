// The converter's dataset list: creation, first-match search, release.
#include <gtest/gtest.h>

#include <vector>

#include "dataset_list.h"

namespace {

TEST(DatasetList, NewRecordsAreEmpty) {
    TimeVar *tv = Create_TimeVar();
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->time, 0);
    EXPECT_EQ(tv->timestamp, 0);
    EXPECT_EQ(tv->datestamp, 0);
    EXPECT_EQ(tv->var, 0);
    EXPECT_STREQ(tv->name, "");
    EXPECT_EQ(tv->levels, 0);
    EXPECT_EQ(tv->fl_head, nullptr);
    EXPECT_EQ(tv->next, nullptr);
    Delete_TimeVar(tv);

    FileList *fl = Create_FileList();
    ASSERT_NE(fl, nullptr);
    EXPECT_EQ(fl->filename, "");
    EXPECT_EQ(fl->next, nullptr);
    Delete_FileList(fl);
}

// Three datasets (var, time): (2, 1), (1, 1), (2, 2), each with files.
struct ListFixture : ::testing::Test {
    DatasetList list;
    TimeVar *tv[3] = {};
    void SetUp() override {
        const int vars[3] = {2, 1, 2}, times[3] = {1, 1, 2};
        for (int i = 0; i < 3; ++i) {
            tv[i] = Create_TimeVar();
            tv[i]->var = vars[i];
            tv[i]->time = times[i];
            Append_TimeVar(list, tv[i]);
            for (int k = 0; k <= i; ++k) {
                FileList *fl = Create_FileList();
                fl->filename = "level" + std::to_string(k);
                Append_FileList(list, fl);
            }
        }
    }
    // Released with the whole list; the sanitizer build reports any leak.
    void TearDown() override { Release_Dataset_List(list); }
};

TEST_F(ListFixture, AppendKeepsOrderAndCursors) {
    EXPECT_EQ(list.tv_head, tv[0]);
    EXPECT_EQ(tv[0]->next, tv[1]);
    EXPECT_EQ(tv[1]->next, tv[2]);
    EXPECT_EQ(list.curr_tv, tv[2]);
    const FileList *fl = tv[2]->fl_head;
    for (int k = 0; k < 3; ++k, fl = fl->next) {
        ASSERT_NE(fl, nullptr);
        EXPECT_EQ(fl->filename, "level" + std::to_string(k));
    }
    EXPECT_EQ(fl, nullptr);
    EXPECT_EQ(tv[0]->fl_head->next, nullptr);  // chains do not run into each other
    EXPECT_EQ(list.curr_fl->filename, "level2");
}

// The first dataset of the list whose field is n, by a plain walk.
TimeVar *first_with(TimeVar *tv_head, int TimeVar::*field, int n) {
    for (TimeVar *tv = tv_head; tv; tv = tv->next)
        if (tv->*field == n) return tv;
    return nullptr;
}

TEST_F(ListFixture, IndexGivesTheFirstMatch) {
    const std::vector<TimeVar *> by_var = Index_First_TimeVars(list.tv_head, &TimeVar::var, 3);
    const std::vector<TimeVar *> by_time = Index_First_TimeVars(list.tv_head, &TimeVar::time, 2);
    EXPECT_EQ(by_var[1], tv[0]);
    EXPECT_EQ(by_var[0], tv[1]);
    EXPECT_EQ(by_var[2], nullptr);
    EXPECT_EQ(by_time[0], tv[0]);
    EXPECT_EQ(by_time[1], tv[2]);
    EXPECT_EQ(Index_First_TimeVars(tv[1], &TimeVar::var, 2)[1], tv[2]);  // from any record on
}

// The index gives, for every number at once, what a walk gives for it: the
// first match, null where none, nothing kept for numbers outside 1 to the
// limit.
TEST_F(ListFixture, IndexAgreesWithAWalk) {
    for (long limit : {0L, 1L, 2L, 5L}) {
        const std::vector<TimeVar *> by_var = Index_First_TimeVars(list.tv_head, &TimeVar::var, limit);
        const std::vector<TimeVar *> by_time = Index_First_TimeVars(list.tv_head, &TimeVar::time, limit);
        ASSERT_EQ(by_var.size(), static_cast<std::size_t>(limit));
        ASSERT_EQ(by_time.size(), static_cast<std::size_t>(limit));
        for (int n = 1; n <= limit; ++n) {
            EXPECT_EQ(by_var[n - 1], first_with(list.tv_head, &TimeVar::var, n)) << n;
            EXPECT_EQ(by_time[n - 1], first_with(list.tv_head, &TimeVar::time, n)) << n;
        }
    }
    tv[0]->var = -4;  // numbers below 1 are never looked up
    EXPECT_EQ(Index_First_TimeVars(list.tv_head, &TimeVar::var, 2)[1], tv[2]);
    EXPECT_TRUE(Index_First_TimeVars(nullptr, &TimeVar::var, 3) == std::vector<TimeVar *>(3, nullptr));
    EXPECT_EQ(Count_TimeVars(list.tv_head), 3);
    EXPECT_EQ(Count_TimeVars(nullptr), 0);
}

TEST_F(ListFixture, ReleaseResetsTheList) {
    Release_Dataset_List(list);
    EXPECT_EQ(list.tv_head, nullptr);
    EXPECT_EQ(list.curr_tv, nullptr);
    EXPECT_EQ(list.curr_fl, nullptr);
}

TEST(DatasetList, ReleasingNoneDoesNothing) {
    Delete_TimeVar(nullptr);
    Delete_FileList(nullptr);
}

}  // namespace
