// Leaks the leak checkers are not to report in any test program. fontconfig keeps the
// configuration it loads at its first call for the life of the process; only FcFini frees it,
// and the look-and-feel must never call that while a host may still use the library.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
