// Interval timers and running statistics.
#include "core/timer.h"

#include <sys/time.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "core/log.h"

namespace {

// Reads the time of day into seconds and microseconds; false (logged under tag) on failure.
bool read_time(const char* tag, long* seconds, long* microseconds)
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
    {
        log_io_error(errno, tag, "gettimeofday()");
        return false;
    }
    *seconds = static_cast<long>(tv.tv_sec);
    *microseconds = static_cast<long>(tv.tv_usec);
    return true;
}

} // namespace

void utils_timer_start(UtilsTimer* timer, long seconds, long microseconds)
{
    timer->seconds = static_cast<int32_t>(seconds);
    timer->microseconds = static_cast<int32_t>(microseconds);
    // A reading of 12 s and 250000 microseconds becomes 12.25.
    timer->start = timer->seconds + timer->microseconds * 0.000001;
}

double utils_timer_elapsed(UtilsTimer* timer, long seconds, long microseconds)
{
    timer->seconds = static_cast<int32_t>(seconds);
    timer->microseconds = static_cast<int32_t>(microseconds);
    // Only the reading fields change, so repeated calls all measure from the same start. With a
    // start of 12.25, a reading of 10 s gives 2.25.
    return std::fabs(timer->seconds + timer->microseconds * 0.000001 - timer->start);
}

UtilsTimer* UtilsTimerInit()
{
    // Zeroed memory gives the timer a defined start of 0 even when the reset below cannot read the
    // time.
    auto* timer = static_cast<UtilsTimer*>(std::calloc(1, sizeof(UtilsTimer)));
    if (!timer)
    {
        log_alloc_error("UtilsTimerInit", sizeof(UtilsTimer));
        return nullptr;
    }
    UtilsTimerReset(timer);
    return timer;
}

void UtilsTimerReset(UtilsTimer* timer)
{
    long s, us;
    // The null test comes first, so a null timer causes no reading and no log entry.
    if (timer && read_time("UtilsTimerReset", &s, &us))
        utils_timer_start(timer, s, us);
}

double UtilsTimerElapsed(UtilsTimer* timer)
{
    long s, us;
    if (!timer || !read_time("UtilsTimerElapsed", &s, &us))
        return 0;
    return utils_timer_elapsed(timer, s, us);
}

void UtilsTimerFree(UtilsTimer* timer)
{
    std::free(timer);
}

DataStat* UtilsDataStatInit()
{
    auto* stat = static_cast<DataStat*>(std::malloc(sizeof(DataStat)));
    if (!stat)
    {
        log_write(1, LOG_TYPE_FATAL, "UtilsDataStatInit: Failed to create DataStats structure");
        return nullptr;
    }
    // malloc leaves the fields undefined; this reset is what gives them their first values.
    UtilsDataStatReset(stat);
    return stat;
}

DataStat* UtilsDataStatFree(DataStat* stat)
{
    std::free(stat);
    return nullptr;
}

void UtilsDataStatReset(DataStat* stat)
{
    if (!stat)
        return;
    stat->count = 0;
    // Starting min at the top and max at the bottom of the range lets the first sample replace
    // both without a special case.
    stat->min = DBL_MAX;
    stat->max = -DBL_MAX;
    stat->sum = 0;
    stat->sumsq = 0;
}

void UtilsDataStatAddSample(DataStat* stat, double sample)
{
    if (!stat)
        return;
    stat->count++;
    if (sample < stat->min)
        stat->min = sample;
    // A separate test rather than an else, because the first sample has to set both limits.
    if (sample > stat->max)
        stat->max = sample;
    // Samples are not kept; count and these two sums are enough for mean and variance.
    stat->sum += sample;
    stat->sumsq += sample * sample;
}

uint32_t UtilsDataStatCount(const DataStat* stat)
{
    return stat ? stat->count : 0;
}

double UtilsDataStatMin(const DataStat* stat)
{
    return stat ? stat->min : DBL_MAX;
}

double UtilsDataStatMax(const DataStat* stat)
{
    return stat ? stat->max : -DBL_MAX;
}

double UtilsDataStatMean(const DataStat* stat)
{
    if (!stat || stat->count == 0)
        return 0;
    return stat->sum / stat->count;
}

double UtilsDataStatVariance(const DataStat* stat)
{
    // This also keeps the divisions below away from a zero count.
    if (!stat || stat->count < 2)
        return 0;
    double mean = stat->sum / stat->count;
    // The samples 2, 4, 4 and 6 have sum 16 and sum of squares 72, so the mean is 4 and the
    // variance 72 / 4 - 16 = 2.
    double variance = stat->sumsq / stat->count - mean * mean;
    // Not positive covers rounding below zero and a NaN from infinite samples.
    return variance > 0 ? variance : 0;
}

double UtilsDataStatStdDev(const DataStat* stat)
{
    // The variance is never negative or NaN, so the root is always defined.
    return std::sqrt(UtilsDataStatVariance(stat));
}
