// What sanitizer builds are told about the embedded database engine, which
// is not built with them. The leak checker leaves alone the allocations the
// engine keeps for the life of the process (character-set tables and ICU
// data, an iconv handle it never closes). The thread checker leaves alone
// what the engine shares between its own threads (its page cache, written
// out by its writer thread under its own synchronisation, which the checker
// cannot see), and does not follow lock order: the engine nests more read
// locks than the lock-order detector can hold. Leaks and data races
// everywhere else still fail the run. Linked into the test programs that
// open databases.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n"
         "leak:libEngine12.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n"
         "leak:__gconv_lookup_cache\n";
}

extern "C" const char* __tsan_default_options() { return "detect_deadlocks=0"; }

extern "C" const char* __tsan_default_suppressions() {
  return "race:libEngine12.so\n"
         "race:libfbclient.so\n";
}
