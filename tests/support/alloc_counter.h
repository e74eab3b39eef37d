// Counts calls of operator new in the whole test executable, so a test can
// check that a stretch of code allocates nothing. Linking the
// test_alloc_counter target replaces the global operator new and delete;
// an executable links it once and defines no replacement of its own.
#pragma once

// Number of operator new / new[] calls so far in this process.
long allocation_count();
