// The converter's dataset list: creation, first-match search, release.
#include <gtest/gtest.h>

#include <vector>

#include "dataset_list.h"

namespace {

TEST(DatasetList, NewRecordsAreEmpty) {
    Dataset *tv = create_dataset();
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->time, 0);
    EXPECT_EQ(tv->timestamp, 0);
    EXPECT_EQ(tv->datestamp, 0);
    EXPECT_EQ(tv->var, 0);
    EXPECT_STREQ(tv->name, "");
    EXPECT_EQ(tv->levels, 0);
    EXPECT_EQ(tv->first_file, nullptr);
    EXPECT_EQ(tv->next, nullptr);
    delete_dataset(tv);

    LevelFile *fl = create_level_file();
    ASSERT_NE(fl, nullptr);
    EXPECT_EQ(fl->filename, "");
    EXPECT_EQ(fl->next, nullptr);
    delete_level_file(fl);
}

// Three datasets (var, time): (2, 1), (1, 1), (2, 2), each with files.
struct ListFixture : ::testing::Test {
    DatasetList list;
    Dataset *tv[3] = {};
    void SetUp() override {
        const int vars[3] = {2, 1, 2}, times[3] = {1, 1, 2};
        for (int i = 0; i < 3; ++i) {
            tv[i] = create_dataset();
            tv[i]->var = vars[i];
            tv[i]->time = times[i];
            append_dataset(list, tv[i]);
            for (int k = 0; k <= i; ++k) {
                LevelFile *fl = create_level_file();
                fl->filename = "level" + std::to_string(k);
                append_level_file(list, fl);
            }
        }
    }
    // Released with the whole list; the sanitizer build reports any leak.
    void TearDown() override { release_dataset_list(list); }
};

TEST_F(ListFixture, AppendKeepsOrderAndCursors) {
    EXPECT_EQ(list.first_dataset, tv[0]);
    EXPECT_EQ(tv[0]->next, tv[1]);
    EXPECT_EQ(tv[1]->next, tv[2]);
    EXPECT_EQ(list.last_dataset, tv[2]);
    const LevelFile *fl = tv[2]->first_file;
    for (int k = 0; k < 3; ++k, fl = fl->next) {
        ASSERT_NE(fl, nullptr);
        EXPECT_EQ(fl->filename, "level" + std::to_string(k));
    }
    EXPECT_EQ(fl, nullptr);
    EXPECT_EQ(tv[0]->first_file->next, nullptr);  // chains do not run into each other
    EXPECT_EQ(list.last_level_file->filename, "level2");
}

// The first dataset of the list whose field is n, by a plain walk.
Dataset *first_with(Dataset *first_dataset, int Dataset::*field, int n) {
    for (Dataset *tv = first_dataset; tv; tv = tv->next)
        if (tv->*field == n) return tv;
    return nullptr;
}

TEST_F(ListFixture, IndexGivesTheFirstMatch) {
    const std::vector<Dataset *> by_var = index_first_datasets(list.first_dataset, &Dataset::var, 3);
    const std::vector<Dataset *> by_time = index_first_datasets(list.first_dataset, &Dataset::time, 2);
    EXPECT_EQ(by_var[1], tv[0]);
    EXPECT_EQ(by_var[0], tv[1]);
    EXPECT_EQ(by_var[2], nullptr);
    EXPECT_EQ(by_time[0], tv[0]);
    EXPECT_EQ(by_time[1], tv[2]);
    EXPECT_EQ(index_first_datasets(tv[1], &Dataset::var, 2)[1], tv[2]);  // from any record on
}

// The index gives, for every number at once, what a walk gives for it: the
// first match, null where none, nothing kept for numbers outside 1 to the
// limit.
TEST_F(ListFixture, IndexAgreesWithAWalk) {
    for (long limit : {0L, 1L, 2L, 5L}) {
        const std::vector<Dataset *> by_var = index_first_datasets(list.first_dataset, &Dataset::var, limit);
        const std::vector<Dataset *> by_time = index_first_datasets(list.first_dataset, &Dataset::time, limit);
        ASSERT_EQ(by_var.size(), static_cast<std::size_t>(limit));
        ASSERT_EQ(by_time.size(), static_cast<std::size_t>(limit));
        for (int n = 1; n <= limit; ++n) {
            EXPECT_EQ(by_var[n - 1], first_with(list.first_dataset, &Dataset::var, n)) << n;
            EXPECT_EQ(by_time[n - 1], first_with(list.first_dataset, &Dataset::time, n)) << n;
        }
    }
    tv[0]->var = -4;  // numbers below 1 are never looked up
    EXPECT_EQ(index_first_datasets(list.first_dataset, &Dataset::var, 2)[1], tv[2]);
    EXPECT_TRUE(index_first_datasets(nullptr, &Dataset::var, 3) == std::vector<Dataset *>(3, nullptr));
    EXPECT_EQ(count_datasets(list.first_dataset), 3);
    EXPECT_EQ(count_datasets(nullptr), 0);
}

TEST_F(ListFixture, ReleaseResetsTheList) {
    release_dataset_list(list);
    EXPECT_EQ(list.first_dataset, nullptr);
    EXPECT_EQ(list.last_dataset, nullptr);
    EXPECT_EQ(list.last_level_file, nullptr);
}

TEST(DatasetList, ReleasingNoneDoesNothing) {
    delete_dataset(nullptr);
    delete_level_file(nullptr);
}

}  // namespace
