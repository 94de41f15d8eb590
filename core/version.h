// Version and build information of the program.
#pragma once

// "Corvel".
const char* VersionGetProductName();
// Appended to the product name for the title; "".
const char* VersionGetNameSuffix();
