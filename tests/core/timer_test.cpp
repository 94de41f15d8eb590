// Interval timers and running statistics.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "core/timer.h"

namespace {

TEST(UtilsTimer, ElapsedIsTheAbsoluteDistanceFromTheStart)
{
    UtilsTimer t{};
    utils_timer_start(&t, 1000, 250000);
    EXPECT_DOUBLE_EQ(t.start, 1000.25);
    EXPECT_EQ(t.seconds, 1000);
    EXPECT_EQ(t.microseconds, 250000);

    EXPECT_NEAR(utils_timer_elapsed(&t, 1002, 500000), 2.25, 1e-9);
    EXPECT_EQ(t.seconds, 1002); // the reading is stored ...
    EXPECT_DOUBLE_EQ(t.start, 1000.25); // ... the start stays
    EXPECT_NEAR(utils_timer_elapsed(&t, 1000, 250001), 0.000001, 1e-9);
    // A clock set back gives the distance, never a negative time.
    EXPECT_NEAR(utils_timer_elapsed(&t, 997, 0), 3.25, 1e-9);
}

TEST(UtilsTimer, RealTimerStartsAndRestarts)
{
    UtilsTimer* t = UtilsTimerInit();
    ASSERT_NE(t, nullptr);
    EXPECT_GT(t->start, 0);
    EXPECT_DOUBLE_EQ(t->start, t->seconds + t->microseconds * 0.000001);
    EXPECT_GE(UtilsTimerElapsed(t), 0);

    t->start -= 3600; // as if started an hour ago
    EXPECT_GE(UtilsTimerElapsed(t), 3600);
    UtilsTimerReset(t);
    EXPECT_LT(UtilsTimerElapsed(t), 3600);

    UtilsTimerFree(t);
    EXPECT_EQ(UtilsTimerElapsed(nullptr), 0);
    UtilsTimerReset(nullptr);
}

TEST(UtilsDataStat, FreshAndResetRecordsAreEmpty)
{
    DataStat* s = UtilsDataStatInit();
    ASSERT_NE(s, nullptr);
    for (int round = 0; round < 2; round++)
    {
        EXPECT_EQ(UtilsDataStatCount(s), 0u);
        EXPECT_EQ(UtilsDataStatMin(s), 1.7976931348623157e308);
        EXPECT_EQ(UtilsDataStatMax(s), -1.7976931348623157e308);
        EXPECT_EQ(UtilsDataStatMean(s), 0);
        EXPECT_EQ(UtilsDataStatVariance(s), 0);
        EXPECT_EQ(UtilsDataStatStdDev(s), 0);
        UtilsDataStatAddSample(s, 7);
        UtilsDataStatAddSample(s, 9);
        UtilsDataStatReset(s);
    }
    EXPECT_EQ(UtilsDataStatFree(s), nullptr);

    EXPECT_EQ(UtilsDataStatCount(nullptr), 0u);
    EXPECT_EQ(UtilsDataStatMean(nullptr), 0);
    EXPECT_EQ(UtilsDataStatVariance(nullptr), 0);
    UtilsDataStatAddSample(nullptr, 1);
}

TEST(UtilsDataStat, RunningFigures)
{
    struct Case
    {
        std::vector<double> samples;
        double min, max, mean, variance;
    } cases[] = {
        {{5.5}, 5.5, 5.5, 5.5, 0},
        {{2, 4}, 2, 4, 3, 1},
        {{4, 2, 4, 4, 5, 5, 7, 9}, 2, 9, 5, 4},
        {{-3, 3}, -3, 3, 0, 9},
        {{1e6, 1e6 + 2}, 1e6, 1e6 + 2, 1e6 + 1, 1},
    };
    for (const Case& c : cases)
    {
        DataStat s;
        UtilsDataStatReset(&s);
        double sum = 0, sumsq = 0;
        for (double x : c.samples)
        {
            UtilsDataStatAddSample(&s, x);
            sum += x;
            sumsq += x * x;
        }
        SCOPED_TRACE(c.samples.size());
        EXPECT_EQ(UtilsDataStatCount(&s), c.samples.size());
        EXPECT_EQ(double{s.sum}, sum); // copies: the packed fields are not aligned
        EXPECT_EQ(double{s.sumsq}, sumsq);
        EXPECT_EQ(UtilsDataStatMin(&s), c.min);
        EXPECT_EQ(UtilsDataStatMax(&s), c.max);
        EXPECT_DOUBLE_EQ(UtilsDataStatMean(&s), c.mean);
        EXPECT_NEAR(UtilsDataStatVariance(&s), c.variance, 1e-9);
        EXPECT_NEAR(UtilsDataStatStdDev(&s), std::sqrt(c.variance), 1e-9);
    }
}

TEST(UtilsDataStat, RoundingBelowZeroGivesZero)
{
    DataStat s;
    UtilsDataStatReset(&s);
    for (int i = 0; i < 3; i++)
        UtilsDataStatAddSample(&s, 0.1);
    double mean = s.sum / s.count;
    ASSERT_LT(s.sumsq / s.count - mean * mean, 0); // the formula itself dips below zero here
    EXPECT_EQ(UtilsDataStatVariance(&s), 0);
    EXPECT_EQ(UtilsDataStatStdDev(&s), 0);

    // Infinite samples make the formula NaN: still 0, not NaN.
    UtilsDataStatReset(&s);
    UtilsDataStatAddSample(&s, INFINITY);
    UtilsDataStatAddSample(&s, 1);
    EXPECT_EQ(UtilsDataStatVariance(&s), 0);
    EXPECT_FALSE(std::isnan(UtilsDataStatStdDev(&s)));
}

TEST(UtilsDataStat, RecordIsPacked)
{
    EXPECT_EQ(offsetof(DataStat, min), 4u);
    EXPECT_EQ(offsetof(DataStat, sumsq), 28u);
}

} // namespace
