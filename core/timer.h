// Interval timers and running statistics of a series of samples.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Interval timer on the system's time of day, with microsecond resolution.

struct UtilsTimer
{
    int32_t seconds;      // last time reading: seconds
    int32_t microseconds; // and microseconds
    double start;         // seconds + microseconds * 0.000001 at the last start
};

// New timer, started now; returned also when the time cannot be read (logged). Null only when
// memory is short.
UtilsTimer* UtilsTimerInit();
// Restarts the timer now (nothing for null). A failed reading is logged and leaves it as it was.
void UtilsTimerReset(UtilsTimer* timer);
// Seconds since the last start, as an absolute value (the time of day may be set back); 0 when
// the time cannot be read (logged) or for null. The start stays.
double UtilsTimerElapsed(UtilsTimer* timer);
void UtilsTimerFree(UtilsTimer* timer);

// The arithmetic of the two calls above on a given reading: utils_timer_start stores the
// reading and makes it the start; utils_timer_elapsed stores the reading and returns
// |reading - start|.
void utils_timer_start(UtilsTimer* timer, long seconds, long microseconds);
double utils_timer_elapsed(UtilsTimer* timer, long seconds, long microseconds);

// ---------------------------------------------------------------------------------------------
// Running statistics: count, smallest, largest, sum and sum of squares of the samples, from
// which mean, population variance and standard deviation follow. The record is stored as it
// is in the transfer statistics file: packed, 36 bytes.

#pragma pack(push, 1)
struct DataStat
{
    uint32_t count;
    double min;   // starts at the largest finite double
    double max;   // starts at its negative
    double sum;
    double sumsq; // sum of squares
};
#pragma pack(pop)
static_assert(sizeof(DataStat) == 36);

// New record in its initial state; null when memory is short (logged).
DataStat* UtilsDataStatInit();
// Frees the record; returns null.
DataStat* UtilsDataStatFree(DataStat* stat);
// Back to the initial state.
void UtilsDataStatReset(DataStat* stat);
void UtilsDataStatAddSample(DataStat* stat, double sample);
// Null records read as empty ones.
uint32_t UtilsDataStatCount(const DataStat* stat);
double UtilsDataStatMin(const DataStat* stat);
double UtilsDataStatMax(const DataStat* stat);
// sum / count; 0 while empty.
double UtilsDataStatMean(const DataStat* stat);
// Population variance sum of squares / count - mean squared; 0 below 2 samples and whenever
// rounding leaves it not positive.
double UtilsDataStatVariance(const DataStat* stat);
// Square root of the variance.
double UtilsDataStatStdDev(const DataStat* stat);
