// Version and build information of the program. Every getter returns the same value for the
// whole run.
#pragma once

#include <ctime>

unsigned VersionGetMajor();
unsigned VersionGetMinor();
unsigned VersionGetRevision();
unsigned VersionGetPatch();
// Printed "%05d".
int VersionGetBuildNumber();
// "Corvel".
const char* VersionGetProductName();
// Appended to the product name for the title; "".
const char* VersionGetNameSuffix();
// First number of generated Message-IDs.
int VersionGetIdPrefix();
// "3.11.30.1767" ("%u.%02u.%02u.%04u" of the four numbers).
const char* VersionGetString();
// The build date and time as a time value; -1 when they cannot be read (logged).
time_t VersionBuildTimestamp();
// The build time as "%b %d %Y %H:%M:%S +0000 (GMT)"; the raw "date time" texts when they
// cannot be read.
const char* VersionGetBuildTime();
// Days since the build; -1.0 when the build time cannot be read.
double VersionDaysSinceBuild();

// The timestamp arithmetic on given date ("Sep  3 2011") and time ("07:19:52") texts.
time_t version_timestamp_of(const char* date, const char* time);
