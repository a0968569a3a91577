// Sanitizer settings built into every fuzz target, so that a target stays within the memory a
// run is given (256 MB) however long it runs: the freed-memory quarantine of AddressSanitizer
// would otherwise grow to 256 MB on its own.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:malloc_context_size=10"; }
